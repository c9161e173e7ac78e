// The PC keyboard's codes. A key in the BIOS keyboard buffer is its scan
// code in the high byte and its character in the low byte; an extended key
// (a function or cursor key, Alt and a letter) has the character 0, and
// readkey gives it as a 0 and then its scan code.
#pragma once
#include <cstdint>

namespace console {

namespace scan {

// The scan code of a lower-case letter's key (as Alt and the letter, or
// Ctrl and the letter, give it), or 0.
constexpr std::uint8_t letter(char c) {
    constexpr const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr std::uint8_t first[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == c) return static_cast<std::uint8_t>(first[r] + i);
    return 0;
}

constexpr std::uint8_t altQ = letter('q'), altA = letter('a'), altS = letter('s'), altF = letter('f'),
                       altH = letter('h'), altX = letter('x'), altC = letter('c');
constexpr std::uint8_t escape = 1, backspace = 14, tab = 15, enter = 28;
constexpr std::uint8_t f1 = 59, f10 = 68;
constexpr std::uint8_t home = 71, up = 72, pgUp = 73, left = 75, right = 77, end = 79, down = 80, pgDn = 81;
constexpr std::uint8_t shiftF1 = 84, shiftF10 = 93, ctrlF1 = 94, ctrlF10 = 103, altF1 = 104;

}  // namespace scan

// Characters of keys the door reads as keys.
namespace ch {

constexpr std::uint8_t ctrlC = 3, backspace = 8, tab = 9, enter = 13, ctrlX = 24, escape = 27, del = 127;

}  // namespace ch

constexpr std::uint16_t keyCode(std::uint8_t scanCode, std::uint8_t character = 0) {
    return static_cast<std::uint16_t>(scanCode << 8 | character);
}

constexpr std::uint16_t enterKey = keyCode(scan::enter, ch::enter);
constexpr std::uint16_t backspaceKey = keyCode(scan::backspace, ch::backspace);
constexpr std::uint16_t tabKey = keyCode(scan::tab, ch::tab);
constexpr std::uint16_t escapeKey = keyCode(scan::escape, ch::escape);
// Ctrl-C, and Ctrl-Break as the BIOS leaves it in the buffer.
constexpr std::uint16_t ctrlCKey = keyCode(scan::letter('c'), ch::ctrlC);
constexpr std::uint16_t ctrlBreakKey = 0x0000;

}  // namespace console
