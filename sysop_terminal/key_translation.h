// Keys of the sysop's terminal, as ncurses reports them, become BIOS key
// codes: the character in the low byte, or 0 and the scan code above it.
#pragma once
#include <cstdint>
#include <optional>

namespace sysop_terminal {

// `key` is a curses key code (isFunctionKey) or a character (a Unicode code
// point from get_wch); `alt` says it came after an ESC (or with the meta bit).
std::optional<std::uint16_t> biosKey(int key, bool isFunctionKey, bool alt);

}  // namespace sysop_terminal
