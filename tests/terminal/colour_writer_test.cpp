#include "door_kit/terminal/colour_writer.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "door_kit/terminal/caller_text.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/direct_video.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos_files.h"
#include "pc/lines/line.h"
#include "pc/machine.h"
#include "serial/port_operations.h"
#include "tests/support/door_fixture.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/recording_port.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

using session::door;
using testing_support::screenAttr;
using testing_support::screenChar;
using testing_support::screenRow;

class ColourWriterTest : public testing_support::FreshMachine {
protected:
    testing_support::TempFolder dir;
    std::string* wire = nullptr;
    void SetUp() override {
        FreshMachine::SetUp();
        sysop::videoInit();
        wire = &testing_support::recordCallerWire();
        door().windowBottom = 25;
        door().cursorX = door().cursorY = 1;
        door().termMode = "ANS";
        door().user.captureOn = 1;
        pc::appendText(door().captureFile, (dir.path / "cap").string());
    }
    std::string capture() {
        pc::closeText(door().captureFile);
        auto s = testing_support::readWhole(dir.path / "cap");
        pc::appendText(door().captureFile, (dir.path / "cap").string());
        return s;
    }
};

struct WriterCase {
    const char* name;
    std::string text;
    bool ansi;
    std::string wire;
    std::string screen;  // row 1 from column 1
    std::uint8_t attr;   // of the first cell drawn
    int count;           // writtenCount
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name << ": " << testing::PrintToString(c.text) << (c.ansi ? " in ANSI" : " in plain text");
}

class WriterTable : public ColourWriterTest, public testing::WithParamInterface<WriterCase> {};

TEST_P(WriterTable, WireCaptureAndScreen) {
    auto c = GetParam();
    door().termMode = c.ansi ? "ANS" : "ASC";
    terminal::writeText(c.text);
    EXPECT_EQ(*wire, c.wire);
    EXPECT_EQ(capture(), c.wire) << "the capture file holds what the caller receives";
    EXPECT_EQ(screenRow(1, 1, static_cast<int>(c.screen.size())), c.screen);
    if (!c.screen.empty()) {
        EXPECT_EQ(screenAttr(1, 1), c.attr);
    }
    EXPECT_EQ(terminal::writtenCount(), c.count);
}

const std::string esc = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    Texts, WriterTable,
    testing::Values(
        WriterCase{"colour", "@X07Hi", true, esc + "[0m" + esc + "[37mHi", "Hi", 0x07, 2},
        WriterCase{"same_code_twice", "@X17@X17a", true, esc + "[0;34;44m" + esc + "[37m" + esc + "[37ma", "a", 0x17, 1},
        WriterCase{"bright_resends_background", "@X1F@X1Fa", true,
                   esc + "[0;34;44m" + esc + "[0;1m" + esc + "[0;34;44m" + esc + "[0;1ma", "a", 0x1F, 1},
        WriterCase{"lower_case", "@x1ea", true, esc + "[0;34;44ma", "a", 0x17, 1},
        WriterCase{"bad_digits", "@XZZa", true, "a", "a", 0x07, 1},
        WriterCase{"ascii_drops_codes", "@X1FHello", false, "Hello", "Hello", 0x07, 5},
        WriterCase{"at_sign_last", "x@", true, "x@", "x@", 0x07, 2},
        WriterCase{"at_and_space", "@ ", true, "@ ", "@ ", 0x07, 2},
        WriterCase{"word_token", "abc @def ghi", true, "abc @DEF ghi", "abc @DEF ghi", 0x07, 12},
        WriterCase{"cut_code_at_end", "a@X1", true, "a", "a", 0x07, 1},
        WriterCase{"cut_code_x_only", "a@X", true, "a", "a", 0x07, 1},
        WriterCase{"escape_goes_through", "\x1b[1m", true, "\x1b[1m", "\x1b[1m", 0x07, 4},
        WriterCase{"bright_then_new_background", "@X1Ea@X2Eb", true,
                   esc + "[0;34;44m" + esc + "[1;33ma" + esc + "[0;34;42m" + esc + "[1;33mb", "ab", 0x1E, 2},
        WriterCase{"white_then_same_background", "@X0Fa@X07b", true,
                   esc + "[0m" + esc + "[0;1ma" + esc + "[0m" + esc + "[37mb", "ab", 0x0F, 2},
        WriterCase{"light_green_then_same_background", "@X0Aa@X07b", true,
                   esc + "[0m" + esc + "[1;32ma" + esc + "[0m" + esc + "[37mb", "ab", 0x0A, 2},
        WriterCase{"light_blue_keeps_the_background", "@X09a@X07b", true,
                   esc + "[0m" + esc + "[1;34ma" + esc + "[37mb", "ab", 0x09, 2},
        // The clear homes the cursor on terminals whose clear leaves it in place.
        WriterCase{"cls_in_ascii", "@CLS@x", false, esc + "[2J" + esc + "[Hx", "x", 0x07, 1},
        WriterCase{"cls_with_colon", "@Cls:A5@x", true, esc + "[2J" + esc + "[Hx", "x", 0x07, 1},
        WriterCase{"cls_colon_b_at_end", "x@CLS:B", true, "x" + esc + "[2J" + esc + "[H", "", 0x07, 1},
        WriterCase{"token_runs_over_line_ends", "@abc\r\ndef", true, "@ABC\r\nDEF", "@ABC", 0x07, 9}),
    [](const testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

TEST_F(ColourWriterTest, BackspaceIsThreeBytesOnTheWireAndOneInTheCapture) {
    terminal::sendRaw("\b");
    EXPECT_EQ(*wire, "\b \b");
    EXPECT_EQ(capture(), "\b");
}

// A backspace goes out as three bytes: with fewer places left in the ring
// the writer waits for room first, and none of them is lost.
class BackspaceNearAFullRing : public testing_support::DoorFixture, public testing::WithParamInterface<int> {};

TEST_P(BackspaceNearAFullRing, LosesNoByte) {
    startDoor();
    wire();
    std::string queued;
    while (serial::outputRoom(door().portHandle) > GetParam()) {
        terminal::sendRaw("x");
        queued += 'x';
    }
    terminal::sendRaw("\b");
    EXPECT_EQ(wire(), queued + "\b \b");
}

INSTANTIATE_TEST_SUITE_P(, BackspaceNearAFullRing, testing::Values(1, 2),
                         [](auto& i) { return "Room" + std::to_string(i.param); });

// A caller who hangs up while a screen is drawn at 1200 bit/s (some 35
// seconds of it): the wait for room ends with the carrier, the rest of the
// screen takes no line time, and the door has ended within a second.
class CallerHangsUpMidScreen : public testing_support::DoorFixture {};

TEST_F(CallerHangsUpMidScreen, TheDoorEndsWithinASecond) {
    bbs.setUser("baudRate", "1200");
    startDoor();
    std::int64_t droppedAt = -1;
    pc::setIdleHook([&] {
        if (droppedAt < 0 && com2.line->sent().size() >= 100) {
            com2.line->setInputs(pc::lineCts | pc::lineDsr);
            droppedAt = pc::ticksNow();
        }
        return false;
    });
    for (int i = 0; i < 20; ++i) terminal::sendRaw(std::string(200, 'x'));
    session::doorShutdown();
    ASSERT_GE(droppedAt, 0) << "the caller hung up while the door waited for room";
    EXPECT_LE(static_cast<std::int64_t>(pc::ticksNow()) - droppedAt, 18);
    EXPECT_EQ(recordByte(740), 1) << "carrierLost";
}

TEST_F(ColourWriterTest, BackspaceAtColumnOneStaysOnTheScreen) {
    door().cursorX = 1;
    door().cursorY = 4;
    terminal::writeText("\bX");
    EXPECT_EQ(screenChar(4, 1), 'X');
    EXPECT_EQ(screenChar(3, 80), ' ');
    EXPECT_EQ(door().cursorX, 2);
}

TEST_F(ColourWriterTest, LocalModeSendsNothingButStillCaptures) {
    door().user.localMode = 1;
    terminal::writeText("@X07Hi");
    EXPECT_EQ(*wire, "");
    EXPECT_EQ(capture(), "\x1b[0m\x1b[37mHi");
}

TEST_F(ColourWriterTest, LineEndsMoveTheShadowCursorAndScrollAtTheBottom) {
    terminal::writeText("a\nb");
    EXPECT_EQ(screenRow(1, 1, 2), "ab") << "a line feed alone moves nothing locally";
    terminal::writeText("\rc");
    EXPECT_EQ(screenChar(2, 1), 'c');

    door().cursorX = 1;
    door().cursorY = 25;
    terminal::cursorMoveTo(1, 25);
    console::gotoxy(1, 25);
    terminal::writeText("top\r\n");
    EXPECT_EQ(screenRow(24, 1, 3), "top") << "one scroll for the line end";
    EXPECT_EQ(door().cursorY, 25);
    terminal::writeText(std::string(81, 'w'));
    EXPECT_EQ(screenRow(22, 1, 3), "top") << "a wrap on the bottom row scrolls twice";
    EXPECT_EQ(screenChar(23, 80), 'w');
    EXPECT_EQ(screenChar(24, 1), ' ');
    EXPECT_EQ(screenChar(25, 1), 'w');
    EXPECT_EQ(door().cursorX, 2);
    EXPECT_EQ(door().cursorY, 25);
    EXPECT_EQ(pc::cursorState().row, 24);
    EXPECT_EQ(pc::cursorState().column, 1);
    EXPECT_FALSE(pc::cursorState().hidden());
}

TEST_F(ColourWriterTest, LineEndAfterACarriageReturnInTheSameTextStillScrolls) {
    door().cursorX = 1;
    door().cursorY = 24;
    terminal::cursorMoveTo(1, 24);
    terminal::writeText("\r\nA\r\nB");
    EXPECT_EQ(screenChar(24, 1), 'A') << "A scrolled up, not overwritten";
    EXPECT_EQ(screenChar(25, 1), 'B');
}

TEST_F(ColourWriterTest, ClearScreenHomesTheShadowCursorBelowTheStatusLine) {
    door().user.statusLineOn = 1;
    console::window(1, 3, 80, 25);
    door().cursorX = 10;
    door().cursorY = 10;
    terminal::writeText("@CLS@");
    EXPECT_EQ(door().cursorX, 1);
    EXPECT_EQ(door().cursorY, 3);
}

// A door's text of any length goes out whole: nothing is cut at 255, not
// even the line end of a full line.
TEST_F(ColourWriterTest, LongTextsGoOutWhole) {
    terminal::writeLine(std::string(254, 'a'));
    EXPECT_EQ(wire->size(), 256u);
    EXPECT_EQ(wire->substr(254), "\r\n");
    wire->clear();
    door().cursorX = door().cursorY = 1;
    terminal::writeText("@X07" + std::string(300, 'b') + "@X0Cc");
    EXPECT_EQ(*wire, "\x1b[0m\x1b[37m" + std::string(300, 'b') + "\x1b[1;31mc");
    EXPECT_EQ(terminal::writtenCount(), 255) << "the count stops at 255";
    EXPECT_EQ(door().cursorY, 4) << "301 characters: three rows and 61";
    EXPECT_EQ(door().cursorX, 62);
    EXPECT_EQ(screenChar(4, 61), 'c');
}

TEST(ShownLengthTest, WhatWriteTextShows) {
    EXPECT_EQ(terminal::shownLength(""), 0u);
    EXPECT_EQ(terminal::shownLength("@X0FThe @x1eWall@X0"), 8u) << "colour codes, and one cut short";
    EXPECT_EQ(terminal::shownLength("@CLS@Hi\x01!"), 3u) << "a clear screen and a pause";
    EXPECT_EQ(terminal::shownLength("meet @noon today"), 16u) << "a word token as written";
    EXPECT_EQ(terminal::shownLength("@name:A5@ x"), 8u) << "'@NAME@ x'";
    EXPECT_EQ(terminal::shownLength("a@"), 2u);
}

TEST(PadTest, WidthsAndCuts) {
    EXPECT_EQ(terminal::padRight("Joe", 5).view(), "Joe  ");
    EXPECT_EQ(terminal::padLeft("7", 3).view(), "  7");
    EXPECT_EQ(terminal::padLeft("abcdef", 3).view(), "abc");
    EXPECT_EQ(terminal::padRight("abcdef", 3).view(), "abc");
    EXPECT_EQ(terminal::padRight("", 60).size(), 50u);
    EXPECT_EQ(terminal::padLeft("x", 60).size(), 50u);
    EXPECT_TRUE(terminal::padRight("abc", 0).empty());
    EXPECT_EQ(terminal::padRight("abc", 200).size(), 50u) << "a wide width is 50, never a wrapped byte";
    EXPECT_TRUE(terminal::padLeft("abc", -3).empty());
    EXPECT_EQ(terminal::padLeft(std::string(60, 'x'), 50).size(), 50u);
}

// A caller's own text (caller_text.h): its colour codes act, and nothing
// else in it does; its visible length.
TEST_F(ColourWriterTest, ACallersTextHasOnlyItsColourCodesAct) {
    terminal::writeCallerText("@X0CRed @CLS@\x01\x1b[2J\x7f\r\nx@cls:a5@");
    EXPECT_EQ(*wire, "\x1b[0m\x1b[1;31mRed @CLS@  [2J   x@cls:a5@")
        << "no clear, pause, escape, DEL or line end from the caller";
    EXPECT_EQ(screenRow(1, 1, 24), "Red @CLS@  [2J   x@cls:a");
    EXPECT_EQ(screenAttr(1, 1), 0x0C) << "light red";
    EXPECT_EQ(door().cursorY, 1) << "still on the first row";
}

TEST_F(ColourWriterTest, ACallersCodePage437CharactersStayThemselves) {
    terminal::writeCallerText("\x80\x85\x9b\x9f\xa0\xfe");
    EXPECT_EQ(*wire, "\x80\x85\x9b\x9f\xa0\xfe") << "a code page 437 caller's bytes";
    EXPECT_EQ(screenChar(1, 1), '\x80');
    EXPECT_EQ(screenChar(1, 3), '\x9b') << "the glyph of 0x9B, a cent sign";
}

TEST_F(ColourWriterTest, APlainTextCallerGetsNoColourCodesOfACallersText) {
    door().termMode = "ASC";
    terminal::writeCallerText("@X1FHi\x1b");
    EXPECT_EQ(*wire, "Hi ");
}

TEST(CallerTextLengthTest, CountsWhatIsShown) {
    struct Case {
        std::string text;
        std::size_t shown;
    };
    for (auto& c : {Case{"", 0}, Case{"@X0F", 0}, Case{"@X0F@x1e", 0}, Case{"@X0FHi", 2}, Case{"Hi@X0", 5},
                    Case{"@CLS@", 5}, Case{"a\x01" "b", 3}, Case{"@XZZa", 1}, Case{"\x9b", 1}}) {
        EXPECT_EQ(terminal::callerTextLength(c.text), c.shown) << c.text;
    }
}

}  // namespace
