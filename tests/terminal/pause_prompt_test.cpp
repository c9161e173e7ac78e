#include "door_kit/terminal/pause_prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using testing_support::screenChar;
using testing_support::screenRow;

class PausePromptTest : public testing_support::DoorFixture {
protected:
    // Keys arrive only once the door waits at its prompt.
    void whenWaiting(std::function<void()> act) {
        pc::setIdleHook([act, done = false]() mutable {
            if (done) return false;
            done = true;
            act();
            return false;
        });
    }
};

const std::string promptWire =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to Resume\x1b[33m:\x1b[37m ";
// One erased character: "\b \b" with each backspace sent as three bytes.
const std::string erasedWire = "\b \b \b \b";

TEST_F(PausePromptTest, WaitsForSpaceThenErasesItsTwentySevenCharacters) {
    startDoor();
    wire();
    whenWaiting([this] { com2.line->offer("x "); });
    terminal::writeText("A\x01" "B");
    auto w = wire();
    EXPECT_EQ(w, "A" + promptWire + [] {
        std::string e;
        for (int i = 0; i < 27; ++i) e += erasedWire;
        return e;
    }() + "B");
    EXPECT_EQ(screenRow(1, 1, 3), "AB ") << "the prompt is gone locally and B takes its place";
    EXPECT_EQ(door().cursorX, 3);
}

std::string erased(int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += erasedWire;
    return e;
}

// What is written while the prompt waits decides what its end erases: on
// the prompt's line, the prompt and what follows it; once the screen has
// moved to another line, nothing.
struct WrittenDuringPause {
    const char* name;
    std::string macro;           // Shift-F2's text
    std::int32_t timeLeft = 600;
    int row = 1;                 // the screen row the prompt is written on
    std::vector<std::uint8_t> scans;  // local extended keys, one per idle
    std::string callerKeys;      // then the caller types these
    std::string during;          // the bytes sent while it waited
    int erasedCount;
    std::string rowAfter;        // the prompt's row afterwards, from column 1
};

void PrintTo(const WrittenDuringPause& c, std::ostream* os) { *os << c.name; }

class PauseEraseTest : public testing_support::DoorFixture,
                       public testing::WithParamInterface<WrittenDuringPause> {};

TEST_P(PauseEraseTest, ErasesOnlyWhatStandsOnThePromptsLine) {
    auto c = GetParam();
    bbs.setConfig("macro2", c.macro);
    bbs.setUser("timeLeft", std::to_string(c.timeLeft));
    startDoor();
    door().cursorX = 1;
    door().cursorY = static_cast<std::uint8_t>(c.row);
    wire();
    std::deque<std::function<void()>> actions;
    for (auto scan : c.scans) actions.push_back([scan] { pc::pushScan(scan); });
    for (char k : c.callerKeys) actions.push_back([this, k] { com2.line->offer(std::string(1, k)); });
    pc::setIdleHook([&actions] {
        if (!actions.empty()) {
            actions.front()();
            actions.pop_front();
        }
        return false;
    });
    terminal::writeText("A\x01" "B");
    EXPECT_EQ(wire(), "A" + promptWire + c.during + erased(c.erasedCount) + "B");
    EXPECT_EQ(screenRow(c.row, 1, static_cast<int>(c.rowAfter.size())), c.rowAfter);
}

const std::string prompt = "(Pause)...Space to Resume: ";
const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";

INSTANTIATE_TEST_SUITE_P(
    , PauseEraseTest,
    testing::Values(
        WrittenDuringPause{"AnEmptyMacro", "", 600, 1, {85}, " ", "", 27, "AB" + std::string(27, ' ')},
        WrittenDuringPause{"AMacroAfterThePrompt", "Hi", 600, 1, {85}, "", "Hi", 29, "AB" + std::string(29, ' ')},
        WrittenDuringPause{"AMacroOfBackspaces", "\b\b", 600, 1, {85}, "", "\b \b\b \b", 25,
                           "AB" + std::string(27, ' ')},
        WrittenDuringPause{"TheWarningOnItsOwnLines", "", 120, 1, {}, " ", warning, 0, "A" + prompt},
        // At the bottom the warning scrolls the prompt up: its row now holds
        // other text, which stays.
        WrittenDuringPause{"TheWarningOnTheBottomRow", "", 120, 25, {}, " ", warning, 0, "B" + std::string(79, ' ')},
        WrittenDuringPause{"AMacroOnTheNextLineAtTheBottom", "\r\nThe sysop has a word for you today", 600, 25, {85},
                           "", "\r\nThe sysop has a word for you today", 0, "The sysop has a word for you todayB"},
        WrittenDuringPause{"AChatEndedByExit", "", 600, 1, {59}, "exit\r",
                           "\r\n\nThis is Sysop, How can I help you?\r\n\x1b[32m\x1b[35mexit\r\n\r\n\n\x1b[37mEnding "
                           "Chat.\r\n",
                           0, "A" + prompt}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(PausePromptTest, LocalReturnOrAMacroEndsItButOtherHotKeysDoNot) {
    bbs.setConfig("macro2", "M");
    startDoor();
    whenWaiting([] {
        pc::pushScan(31);  // Alt-S: no
        pc::pushScan(85);  // Shift-F2: a macro ends the pause
    });
    terminal::writeText("\x01");
    EXPECT_TRUE(door().user.flagS);
    whenWaiting([] { pc::pushChar(13); });
    terminal::writeText("\x01");
    // Back here: a pause that did not end would have ended the door after
    // 300 idle seconds instead.
    EXPECT_FALSE(door().sysopKeyUsed) << "Return is not a sysop key";
}

TEST_F(PausePromptTest, AsciiCallerSeesPlainText) {
    bbs.setUser("terminalMode", "ASC");
    startDoor();
    wire();
    whenWaiting([this] { com2.line->offer("\r"); });
    terminal::writeText("\x01");
    EXPECT_EQ(wire().substr(0, 27), "(Pause)...Space to Resume: ");
}

TEST_F(PausePromptTest, EraseCharsAndItsEdges) {
    startDoor();
    wire();
    console::gotoxy(1, 1);
    console::write("ab");
    terminal::eraseChars(0);
    EXPECT_EQ(door().cursorX, 3);
    EXPECT_EQ(wire(), "");
    terminal::eraseChars(1);
    EXPECT_EQ(wire(), erasedWire);
    EXPECT_EQ(screenRow(1, 1, 2), "a ");
    console::gotoxy(1, 1);
    terminal::eraseChars(1);
    EXPECT_EQ(screenChar(1, 1), ' ') << "blanks column 1 at the left edge";
    EXPECT_EQ(door().cursorX, 1);
}

struct WrapCase {
    std::string line;
    bool result;
    std::string after;
    int erased;
};

// A line by its words and long runs: 79 a's and a space is a79_sp.
std::string runsOf(const std::string& line) {
    std::string name;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size();) {
        auto j = std::min(line.find_first_not_of(line[i], i), line.size());
        bool run = j - i >= 4 || line[i] == ' ';
        if (!name.empty() && (run || !inWord)) name += '_';
        if (line[i] == ' ')
            name += j - i > 1 ? "sp" + std::to_string(j - i) : "sp";
        else
            name += run ? line[i] + std::to_string(j - i) : std::string(j - i, line[i]);
        inWord = !run;
        i = j;
    }
    return name.empty() ? "empty" : name;
}

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << runsOf(c.line) << " -> " << (c.result ? "wraps" : "stays") << ", leaves " << runsOf(c.after) << ", erases "
        << c.erased;
}

class WordWrapTest : public testing_support::DoorFixture, public testing::WithParamInterface<WrapCase> {};

TEST_P(WordWrapTest, Cases) {
    startDoor();
    wire();
    auto c = GetParam();
    Text line = c.line;
    EXPECT_EQ(terminal::wordWrap(line), c.result);
    EXPECT_EQ(line.str(), c.after);
    std::string erase;
    for (int i = 0; i < c.erased; ++i) erase += erasedWire;
    EXPECT_EQ(wire(), erase);
}

INSTANTIATE_TEST_SUITE_P(, WordWrapTest,
                         testing::Values(WrapCase{std::string(79, 'a'), false, std::string(79, 'a'), 0},
                                         WrapCase{std::string(80, 'a'), false, "", 0},
                                         WrapCase{std::string(79, 'a') + " ", false, "", 0},
                                         WrapCase{"hello " + std::string(74, 'x'), true, std::string(74, 'x'), 74},
                                         WrapCase{std::string(79, 'a') + " b", true, "", 0}),
                         [](auto& i) { return runsOf(i.param.line); });

}  // namespace
