#include "pc/keyboard.h"

#include <array>

#include "pc/host_log.h"
#include "pc/machine.h"

namespace pc {
namespace {
std::array<std::uint16_t, keyBufferSize> ring{};
std::uint16_t head = 0, count = 0;
void (*refillHook)() = nullptr;
bool nobodyAtKeyboard = false;
bool pausesAnswered = false;
constexpr std::uint16_t enterKey = 0x1C0D;  // scan code 1Ch, character 13
}  // namespace

bool pushKey(std::uint16_t code) {
    if (count == keyBufferSize) return false;
    ring[(head + count) % keyBufferSize] = code;
    ++count;
    noteProgress();
    noteArrival();
    return true;
}

std::optional<std::uint16_t> peekKey() {
    safePoint();
    noteKeyCheck(count != 0);
    if (count == 0) return std::nullopt;
    return ring[head];
}

std::uint16_t takeKey() {
    if (count == 0) return 0;
    auto code = ring[head];
    head = static_cast<std::uint16_t>((head + 1) % keyBufferSize);
    --count;
    if (refillHook) refillHook();
    return code;
}

void setKeyRefill(void (*refill)()) { refillHook = refill; }

void setNobodyAtKeyboard(bool nobody) { nobodyAtKeyboard = nobody; }

void notePauseWaiting() {
    if (!nobodyAtKeyboard || count != 0) return;
    if (!pausesAnswered)
        hostLog("nobody can answer this local session (no terminal, no DOOR_CONSOLE socket, no caller's line): "
                "its pauses end at once",
                LogLine::notice);
    pausesAnswered = true;
    pushKey(enterKey);
}

void resetKeyboard() {
    head = count = 0;
    refillHook = nullptr;
    nobodyAtKeyboard = pausesAnswered = false;
}

}  // namespace pc
