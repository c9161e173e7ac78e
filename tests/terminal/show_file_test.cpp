// A file shown a screenful at a time: where the pause comes, what N does,
// the two ways of sending, and the file's edges.
#include "door_kit/terminal/show_file.h"

#include <gtest/gtest.h>

#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/dos_handles.h"
#include "pc/host_status.h"
#include "pc/lines/line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using terminal::FileShown;
using terminal::ShowAs;
using testing_support::screenRow;

const std::string promptWire =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";

std::string erased(int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += "\b \b \b \b";
    return e;
}

std::string lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

class ShowFileTest : public testing_support::DoorFixture {
protected:
    const char* name = "C:\\BBS\\SHOW.TXT";
    void file(const std::string& text) { testing_support::writeWhole(bbs.bbs / "SHOW.TXT", text); }
    // The caller answers the pause with `key`; the screen at that moment is kept.
    std::string rowAtPause3, rowAtPause25;
    void answerPause(std::string key) {
        pc::setIdleHook([this, key, done = false]() mutable {
            if (done) return false;
            done = true;
            rowAtPause3 = screenRow(3, 1, 10);
            rowAtPause25 = screenRow(25, 1, 27);
            com2.line->offer(key);
            return false;
        });
    }
};

// With the status line on, the door window has 23 rows: 22 lines of text,
// then the prompt on the last row.
TEST_F(ShowFileTest, APauseAtEachScreenfulAndSpaceGoesOn) {
    bbs.setUser("statusLineOn", "1");
    file(lines(1, 30));
    startDoor();
    terminal::writeText("@CLS@");
    wire();
    answerPause(" ");
    EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::whole);
    EXPECT_EQ(wire(), lines(1, 22) + promptWire + erased(27) + lines(23, 30));
    EXPECT_EQ(rowAtPause3, "line 1    ") << "the screenful's first line is still there";
    EXPECT_EQ(rowAtPause25, "(Pause)...Space to Resume: ");
}

TEST_F(ShowFileTest, NStopsIt) {
    file(lines(1, 30));
    startDoor();
    terminal::writeText("@CLS@");
    wire();
    answerPause("n");
    EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::stopped);
    EXPECT_EQ(wire(), lines(1, 24) + promptWire + erased(27)) << "25 rows without the status line";
}

TEST_F(ShowFileTest, ColourCodesOrTheBytesAsTheyAre) {
    file("@X0CRed\r\n\x1b[1;32mGreen @X0C\r\n");
    startDoor();
    wire();
    EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::whole);
    // A bright colour sends the background again next time.
    EXPECT_EQ(wire(), "\x1b[0m\x1b[1;31mRed\r\n\x1b[1;32mGreen \x1b[0m\x1b[1;31m\r\n");
    EXPECT_EQ(terminal::showFile(name, ShowAs::unchanged), FileShown::whole);
    EXPECT_EQ(wire(), "@X0CRed\r\n\x1b[1;32mGreen @X0C\r\n");
    auto row = door().cursorY - 1;
    EXPECT_EQ(screenRow(row, 1, 10), "Green @X0C") << "replayed by the local ANSI emulator";
    EXPECT_EQ(testing_support::screenAttr(row, 1), 0x0A);
}

TEST_F(ShowFileTest, CtrlZEndsTheTextAndALastLineNeedsNoLineEnd) {
    file("shown\r\nlast\x1Anot shown\r\n");
    startDoor();
    wire();
    EXPECT_EQ(terminal::showFile(name, ShowAs::unchanged), FileShown::whole);
    EXPECT_EQ(wire(), "shown\r\nlast");
}

// A file is read 512 bytes at a time: a Ctrl-Z ends the text wherever it
// falls, and what comes after it (an ANSI picture's SAUCE record) is never
// sent, however much of the file is left.
struct EndOfText {
    const char* name;
    std::size_t at;    // where the Ctrl-Z is
    std::size_t size;  // the whole file
};

void PrintTo(const EndOfText& e, std::ostream* os) { *os << e.name; }

class CtrlZTest : public ShowFileTest, public testing::WithParamInterface<EndOfText> {};

TEST_P(CtrlZTest, EndsTheTextWhereverItFalls) {
    auto e = GetParam();
    // Lines of 100 characters, too few for a pause.
    std::string text;
    while (text.size() < e.at) text += std::string(98, static_cast<char>('a' + text.size() / 100 % 26)) + "\r\n";
    text.resize(e.at);
    std::string after = "\x1A" "SAUCE00";
    while (e.at + after.size() < e.size) after += "z";
    file(text + after);
    startDoor();
    wire();
    EXPECT_EQ(terminal::showFile(name, ShowAs::unchanged), FileShown::whole);
    EXPECT_EQ(wire(), text);
}

INSTANTIATE_TEST_SUITE_P(, CtrlZTest,
                         testing::Values(EndOfText{"EarlyInTheFirstRead", 100, 1000},
                                         EndOfText{"LastByteOfTheFirstRead", 511, 700},
                                         EndOfText{"FirstByteOfTheSecondRead", 512, 1200},
                                         EndOfText{"InTheSecondReadOfThree", 700, 1400},
                                         EndOfText{"WithAWholeReadAfterIt", 300, 300 + 1 + 1024}),
                         [](auto& i) { return std::string(i.param.name); });

// The file is closed however the showing ends: the door may show files for
// as long as the caller stays, never running out of handles (FILES=20
// leaves fifteen).
TEST_F(ShowFileTest, ShowingAgainAndAgainLeavesNoHandleOpen) {
    startDoor();
    int i = 0;
    try {
        for (; i < 20; ++i) {
            file(lines(1, 3));
            EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::whole) << i;
            file("shown\r\n\x1Anot shown");
            EXPECT_EQ(terminal::showFile(name, ShowAs::unchanged), FileShown::whole) << i;
            file(lines(1, 30));
            com2.line->offer("n");
            EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::stopped) << i;
        }
    } catch (const pc::ProgramExit& e) {
        FAIL() << "run-time error " << e.code << " in round " << i + 1;
    }
    for (int n = 0; n < 15; ++n) {
        pc::DosHandle h = 0;
        EXPECT_EQ(pc::dosOpen(name, 0, h), 0) << "handle " << n << " of fifteen";
    }
}

// Texts of the colour-code writer hold 255 characters: a longer line goes
// in pieces cut between two of its items, so no colour code or word is cut.
TEST_F(ShowFileTest, ALongLineIsCutBetweenItsItems) {
    bbs.setUser("terminalMode", "ASC");
    auto line = std::string(253, '.') + "@X0Cab" + std::string(250, '-') + "@noon x" + std::string(40, '=') + "\r\n";
    file(line);
    startDoor();
    wire();
    EXPECT_EQ(terminal::showFile(name, ShowAs::colourCodes), FileShown::whole);
    EXPECT_EQ(wire(), std::string(253, '.') + "ab" + std::string(250, '-') + "@NOON x" + std::string(40, '=') + "\r\n");
}

TEST_F(ShowFileTest, AMissingFileSendsNothing) {
    startDoor();
    wire();
    EXPECT_EQ(terminal::showFile("C:\\BBS\\NONE.TXT", ShowAs::colourCodes), FileShown::missing);
    EXPECT_EQ(terminal::showFile("C:\\NONE\\NONE.TXT", ShowAs::colourCodes), FileShown::missing);
    EXPECT_EQ(wire(), "");
}

TEST_F(ShowFileTest, ALostCarrierEndsTheDoorBetweenTwoLines) {
    bbs.setUser("captureOn", "1");
    file(lines(1, 5));
    startDoor();
    com2.line->setInputs(pc::lineCts | pc::lineDsr);
    expectDoorEnds([this] { terminal::showFile(name, ShowAs::colourCodes); });
    EXPECT_EQ(bbs.captureText(), "line 1\r\n") << "all that was sent";
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::carrierLost);
}

TEST_F(ShowFileTest, OnlyThePromptThatStopsTakesN) {
    startDoor();
    com2.line->offer("N ");
    terminal::pausePrompt();
    EXPECT_EQ(wire().substr(promptWire.size()), erased(27)) << "N waits on, Space ends the pause";
    com2.line->offer("xn");
    EXPECT_FALSE(terminal::pauseOrStop());
    com2.line->offer(" ");
    EXPECT_TRUE(terminal::pauseOrStop());
}

}  // namespace
