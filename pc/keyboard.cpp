#include "pc/keyboard.h"

#include <array>

#include "pc/machine.h"

namespace pc {
namespace {
std::array<std::uint16_t, keyBufferSize> ring{};
std::uint16_t head = 0, count = 0;
void (*refillHook)() = nullptr;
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

void resetKeyboard() {
    head = count = 0;
    refillHook = nullptr;
}

}  // namespace pc
