#include "console/console.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/keyboard.h"
#include "tests/support/fresh_machine.h"

namespace {

using testing_support::screenAttr;
using testing_support::screenChar;
using testing_support::screenRow;

class ConsoleTest : public testing_support::FreshMachine {};

TEST_F(ConsoleTest, WindowMovesTheCursorToItsCornerAndRejectsBadRectangles) {
    console::window(1, 3, 80, 25);
    EXPECT_EQ(console::wherex(), 1);
    EXPECT_EQ(console::wherey(), 1);
    EXPECT_EQ(pc::cursorState().row, 2);
    struct Case { int x1, y1, x2, y2; };
    for (auto c : {Case{5, 3, 4, 25}, Case{1, 5, 80, 4}, Case{0, 1, 80, 25}, Case{1, 0, 80, 25}, Case{1, 1, 81, 25},
                   Case{1, 1, 80, 26}}) {
        console::window(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(console::currentWindow().y1, 3) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    }
}

TEST_F(ConsoleTest, GotoxyOutsideTheWindowIsIgnored) {
    console::window(10, 5, 20, 10);
    console::gotoxy(3, 4);
    EXPECT_EQ(console::wherex(), 3);
    EXPECT_EQ(console::wherey(), 4);
    for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 7}}) {
        console::gotoxy(x, y);
        EXPECT_EQ(console::wherex(), 3);
        EXPECT_EQ(console::wherey(), 4);
    }
    console::gotoxy(11, 6);
    EXPECT_EQ(pc::cursorState().column, 19);
    EXPECT_EQ(pc::cursorState().row, 9);
}

TEST_F(ConsoleTest, TextWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
    console::window(1, 3, 80, 25);
    console::textAttr() = 0x1E;
    console::gotoxy(79, 23);
    console::write("abc");
    EXPECT_EQ(screenChar(24, 79), 'a') << "a wrap on the last row scrolls the window";
    EXPECT_EQ(screenChar(24, 80), 'b');
    EXPECT_EQ(screenChar(25, 1), 'c');
    EXPECT_EQ(screenAttr(25, 2), 0x1E) << "the new row is blank in text_attr";
    EXPECT_EQ(console::wherex(), 2);
    EXPECT_EQ(console::wherey(), 23);
}

TEST_F(ConsoleTest, StatusRowsStayPutWhenTheWindowScrolls) {
    console::gotoxy(1, 1);
    console::write("status");
    console::window(1, 3, 80, 25);
    for (int i = 0; i < 30; ++i) console::write("line\r\n");
    EXPECT_EQ(screenRow(1, 1, 6), "status");
}

TEST_F(ConsoleTest, ControlCharacters) {
    console::write("ab\bc");
    EXPECT_EQ(screenRow(1, 1, 2), "ac") << "BS moves left without erasing";
    console::write("\r\b\bx");
    EXPECT_EQ(screenChar(1, 1), 'x') << "BS stops at the left edge";
    auto bells = pc::bellsRung();
    console::write("\ay");
    EXPECT_EQ(pc::bellsRung(), bells + 1);
    EXPECT_EQ(screenChar(1, 2), 'y') << "BEL moves nothing";
    console::write("\nz");
    EXPECT_EQ(screenChar(2, 3), 'z') << "LF moves down only";
}

TEST_F(ConsoleTest, ClearingUsesTextAttrAndStaysInsideTheWindow) {
    console::write("keep");
    console::window(1, 2, 80, 25);
    console::textAttr() = 0x47;
    console::write("xyz");
    console::gotoxy(2, 1);
    console::clreol();
    EXPECT_EQ(screenRow(2, 1, 3), "x  ");
    EXPECT_EQ(screenAttr(2, 80), 0x47);
    console::clrscr();
    EXPECT_EQ(screenRow(1, 1, 4), "keep");
    EXPECT_EQ(screenAttr(25, 1), 0x47);
    EXPECT_EQ(console::wherex(), 1);
    EXPECT_EQ(console::wherey(), 1);
}

TEST_F(ConsoleTest, AttributeOperations) {
    auto& a = console::textAttr();
    a = 0x17;
    console::textcolor(20);
    EXPECT_EQ(a, 0x94) << "a colour above 15 sets blink";
    console::textcolor(14);
    EXPECT_EQ(a, 0x1E) << "up to 15 clears it";
    console::textbackground(12);
    EXPECT_EQ(a, 0x4E);
    console::lowvideo();
    EXPECT_EQ(a, 0x46);
    console::highvideo();
    EXPECT_EQ(a, 0x4E);
}

TEST_F(ConsoleTest, ExtendedKeysArriveAsZeroThenTheScanCode) {
    EXPECT_FALSE(console::keypressed());
    pc::pushChar('a');
    pc::pushScan(59);
    EXPECT_TRUE(console::keypressed());
    EXPECT_EQ(console::readkey(), 'a');
    EXPECT_EQ(console::readkey(), 0);
    EXPECT_TRUE(console::keypressed()) << "the scan code is still waiting";
    EXPECT_EQ(console::readkey(), 59);
    EXPECT_FALSE(console::keypressed());
}

}  // namespace
