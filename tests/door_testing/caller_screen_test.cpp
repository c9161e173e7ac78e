// The caller's screen as a VT100-kind terminal shows the door's bytes.
#include "door_testing/caller_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using door_testing::CallerScreen;

TEST(CallerScreenTest, TextLineEndsAndTheCursor) {
    CallerScreen s;
    s.feed("Hello\r\nwor");
    s.feed("ld\x1b[1;3");  // a sequence split between two writes
    // X lands in column 6, the tab moves to the stop at column 9, Y goes there, and the backspace
    // lets Z replace it, leaving the cursor in column 10.
    s.feed("1mX\tY\bZ");
    EXPECT_EQ(s.row(1), "Hello");
    EXPECT_EQ(s.row(2), "worldX  Z");
    EXPECT_EQ(s.cursorRow(), 2);
    EXPECT_EQ(s.cursorColumn(), 10);
    EXPECT_EQ(s.text(), "Hello\nworldX  Z\n");
}

TEST(CallerScreenTest, TheLastColumnWrapsOnlyWhenTheNextCharacterComes) {
    CallerScreen s;
    s.feed(std::string(80, 'a') + "\r\nb");
    EXPECT_EQ(s.row(1), std::string(80, 'a'));
    EXPECT_EQ(s.row(2), "b") << "no blank row after a full one";
    // Row 2 already holds b, so 79 of the 80 c's fill it; the last c and the d wrap to row 3.
    s.feed(std::string(80, 'c') + "d");
    EXPECT_EQ(s.row(2), "b" + std::string(79, 'c'));
    EXPECT_EQ(s.row(3), "cd");
}

TEST(CallerScreenTest, ClearMoveAndErase) {
    CallerScreen s;
    s.feed("one\r\ntwo\r\nthree");
    s.feed("\x1b[2J\x1b[H" "top");
    EXPECT_EQ(s.text(), "top\n");
    // After x in column 10 the cursor is in column 11; up one and right two puts y in column 13 of
    // row 4, then left three and down one puts z right behind x.
    s.feed("\x1b[5;10Hx\x1b[A\x1b[2Cy\x1b[3D\x1b[Bz");
    EXPECT_EQ(s.row(4), std::string(12, ' ') + "y");
    EXPECT_EQ(s.row(5), std::string(9, ' ') + "xz");
    s.feed("\x1b[5;11H\x1b[K");
    EXPECT_EQ(s.row(5), std::string(9, ' ') + "x");
    // ESC [1K erases up to and including the cursor's column, so of abc just the c remains.
    s.feed("\x1b[s\x1b[1;1Habc\x1b[1;2H\x1b[1K\x1b[u!");
    EXPECT_EQ(s.row(1), "  c");
    EXPECT_EQ(s.row(5), std::string(9, ' ') + "x!");
    s.feed("\x1b[?25l\x1b[=7h\x1b[99;99H@");
    EXPECT_EQ(s.row(25), std::string(79, ' ') + "@") << "moves stop at the screen's edge";
}

TEST(CallerScreenTest, TheBottomRowScrolls) {
    CallerScreen s(3, 10);
    s.feed("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(s.text(), "2\n3\n4\n");
    EXPECT_EQ(s.cursorRow(), 3);
    s.feed("\xFE\xDB");
    EXPECT_EQ(s.row(3), "4\xFE\xDB") << "code page 437 as it came";
}

}  // namespace
