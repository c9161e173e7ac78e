#include "sysop_terminal/screen_dump.h"

#include <fstream>

#include "pc/bios.h"
#include "pc/cp437.h"
#include "pc/utf8.h"

namespace sysop_terminal {

std::string screenText() {
    std::string out;
    const auto* screen = pc::screenMemory();
    for (int row = 0; row < pc::screenRows(); ++row) {
        std::string line;
        int used = 0;  // cells up to the last that is not blank
        for (int c = 0; c < pc::screenColumns; ++c) {
            auto ch = screen[(row * pc::screenColumns + c) * 2];
            if (ch != ' ' && ch != 0) used = c + 1;
        }
        for (int c = 0; c < used; ++c) pc::appendUtf8(line, pc::cp437Glyph(screen[(row * pc::screenColumns + c) * 2]));
        out += line + "\n";
    }
    return out;
}

bool writeScreenDump(const std::string& hostPath) {
    std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
    f << screenText();
    return static_cast<bool>(f.flush());
}

}  // namespace sysop_terminal
