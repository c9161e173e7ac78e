// Keys of the sysop's terminal, as ncurses reports them, become BIOS key
// codes: the character in the low byte, or 0 and the scan code above it.
#pragma once
#include <cstdint>
#include <optional>

namespace sysop_terminal {

// Ctrl-Break, as the BIOS leaves it in the buffer, and Ctrl-C, which
// terminals send for it.
constexpr std::uint16_t ctrlBreakKey = 0x0000;
constexpr std::uint16_t ctrlCKey = 0x2E03;

// `key` is a curses key code (isFunctionKey) or a character (a Unicode code
// point from get_wch); `alt` says it came after an ESC (or with the meta bit).
std::optional<std::uint16_t> biosKey(int key, bool isFunctionKey, bool alt);

// The PC keyboard's scan code of a lower-case letter's key (for Alt and the
// letter), or 0.
int letterScan(int letter);

}  // namespace sysop_terminal
