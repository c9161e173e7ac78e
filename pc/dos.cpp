#include "pc/dos.h"

#include <cstdlib>

namespace pc {
namespace {
std::vector<std::string> args;
std::uint32_t randSeed = 0;
}  // namespace

void setCommandLine(std::vector<std::string> arguments) { args = std::move(arguments); }

int paramCount() { return args.empty() ? 0 : static_cast<int>(args.size()) - 1; }

std::string paramStr(int index) {
    if (index < 0 || index >= static_cast<int>(args.size())) return {};
    return args[static_cast<std::size_t>(index)];
}

std::string environmentValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

CalendarDate getDate() { return dateNow(); }
TimeOfDay getTime() { return timeNow(); }

void randomize() {
    auto t = timeNow();
    randSeed = static_cast<std::uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths) ^
               static_cast<std::uint32_t>(now());
}

std::uint32_t randomNumber(std::uint32_t range) {
    randSeed = randSeed * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(randSeed) * range) >> 32);
}

}  // namespace pc
