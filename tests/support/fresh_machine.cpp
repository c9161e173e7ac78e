/*
 * Reads the emulated text screen straight from video memory, two bytes to a cell.
 */
#include "tests/support/fresh_machine.h"

#include "pc/bios.h"

namespace testing_support {

char screenChar(int row, int column) {
    // Row 2, column 1 is at (1 * 80 + 0) * 2 = 160, with its attribute at 161.
    return static_cast<char>(pc::screenMemory()[((row - 1) * 80 + column - 1) * 2]);
}

std::uint8_t screenAttr(int row, int column) { return pc::screenMemory()[((row - 1) * 80 + column - 1) * 2 + 1]; }

std::string screenRow(int row, int column, int length) {
    std::string s;
    for (int c = column; c < column + length; ++c) s += screenChar(row, c);
    return s;
}

}  // namespace testing_support
