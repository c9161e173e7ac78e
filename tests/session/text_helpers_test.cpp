/*
 * Checks the conversions between text and numbers, upper-casing and the cursor shapes. Number
 * parsing runs from a table: a row's text goes through textNumber, which returns the value and
 * leaves the error position in the shared door() record, so both are compared after the one call.
 * The machine is reset where a test touches that record or the cursor; the pure text tests do
 * without.
 */
#include "door_kit/session/text_helpers.h"

#include <gtest/gtest.h>

#include "door_kit/session/door_session.h"
#include "pc/bios.h"
#include "tests/support/fresh_machine.h"

namespace {

using session::door;
using session::textNumber;

// `error` is 0 on success, otherwise the 1-based position where parsing stopped, and `value` is
// then 0.
struct NumberCase {
    const char* text;
    std::int32_t value;
    std::int16_t error;
};

// GoogleTest finds this by its name and argument type and uses it to print a failing row readably.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" -> " << c.value << ", error at " << c.error;
}

// The text as a name: "$3F8" is hex_3F8, "  7" sp_sp_7, "" empty.
std::string caseName(const testing::TestParamInfo<NumberCase>& i) {
    std::string name;
    for (const char* p = i.param.text; *p; ++p) {
        // Test names may hold only letters, digits and underscores, so another sign used in the
        // table needs a word here too.
        const char* word = *p == ' ' ? "sp" : *p == '$' ? "hex" : *p == '+' ? "plus" : *p == '-' ? "minus" : nullptr;
        if (word) {
            // Keeps two signs in a row from giving a double underscore: the second space of "  7"
            // adds "sp_" to "sp_".
            if (!name.empty() && name.back() != '_') name += '_';
            name += word;
            name += '_';
        } else {
            name += *p;
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
}

class TextNumberTest : public testing::TestWithParam<NumberCase> {
protected:
    void SetUp() override { testing_support::resetEverything(); }
};

TEST_P(TextNumberTest, ValueAndErrorPosition) {
    auto c = GetParam();
    EXPECT_EQ(textNumber(c.text), c.value);
    EXPECT_EQ(door().convError, c.error);
}

// Running out of text counts as an error one past the end, so "" gives 1 and "-" gives 2. Overflow
// is reported at the digit that causes it: the tenth of 2147483648, and the last F of $FFFFFFFF at
// 9. Spaces may lead but not follow.
INSTANTIATE_TEST_SUITE_P(Cases, TextNumberTest,
                         testing::Values(NumberCase{"255", 255, 0}, NumberCase{"  7", 7, 0},
                                         NumberCase{"+3", 3, 0}, NumberCase{"-1", -1, 0},
                                         NumberCase{"$3F8", 0x3F8, 0}, NumberCase{"$3f8", 0x3F8, 0},
                                         NumberCase{"1016", 1016, 0}, NumberCase{"-2147483648", INT32_MIN, 0},
                                         NumberCase{"2147483647", INT32_MAX, 0}, NumberCase{"2147483648", 0, 10},
                                         NumberCase{"$FFFFFFFF", 0, 9}, NumberCase{"12abc", 0, 3},
                                         NumberCase{"x1", 0, 1}, NumberCase{"", 0, 1}, NumberCase{"-", 0, 2},
                                         NumberCase{"$", 0, 2}, NumberCase{"1 ", 0, 2}, NumberCase{"01", 1, 0}),
                         caseName);

TEST(TextHelpersTest, UpperTextChangesOnlyAsciiLetters) {
    // '{' comes right after 'z' in ASCII and so tests the upper edge of the range.
    EXPECT_EQ(session::upperText("abc XYZ \x84\xE1 z{"), "ABC XYZ \x84\xE1 Z{");
}

TEST(TextHelpersTest, NumberText) {
    EXPECT_EQ(session::numberText(0), "0");
    EXPECT_EQ(session::numberText(-30), "-30");
    // INT32_MIN has no positive counterpart in 32 bits, so negating it first would overflow.
    EXPECT_EQ(session::numberText(INT32_MIN), "-2147483648");
}

TEST(TextHelpersTest, CursorShapes) {
    testing_support::resetEverything();
    session::cursorHide();
    EXPECT_TRUE(pc::cursorState().hidden());
    // Bit 5 of the start line is what turns a text-mode cursor off.
    EXPECT_EQ(pc::cursorState().startLine, 0x20);
    session::cursorShow();
    EXPECT_EQ(pc::cursorState().startLine, 6);
    EXPECT_EQ(pc::cursorState().endLine, 7);
}

}  // namespace
