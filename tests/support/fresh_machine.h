// A fresh door machine (fresh_door.h) for each test, and screen helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pc/clock.h"
#include "pc/program_end.h"
#include "tests/support/fresh_door.h"

namespace testing_support {

class FreshMachine : public ::testing::Test {
protected:
    void SetUp() override { resetEverything(); }
};

// Character and attribute of the cell at 1-based (row, column).
char screenChar(int row, int column);
std::uint8_t screenAttr(int row, int column);
// The characters of a row, 1-based, from `column` for `length` cells.
std::string screenRow(int row, int column = 1, int length = 80);

// Runs `body`, which must end the program, and returns its exit code.
template <class F>
int exitCodeOf(F body) {
    try {
        body();
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}

}  // namespace testing_support
