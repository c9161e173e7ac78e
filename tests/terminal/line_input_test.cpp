// Line input and a key from a set: what is taken, what each side sees, and
// the poll's rules (hot keys, chat, the time warning, idle) while they wait.
#include "door_kit/terminal/line_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door_kit/session/door_session.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/clock.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using testing_support::screenRow;

// One erased character on the caller's wire: "\b \b", each backspace as three bytes.
const std::string erased = "\b \b \b \b";

class LineInputTest : public testing_support::DoorFixture {};

struct Typed {
    const char* name;
    std::string keys;  // the caller's, all at once
    std::string line;  // what the input gives
    std::string wire;  // what the caller sees
    bool hidden = false;
    std::uint8_t maxLength = 10;
};

void PrintTo(const Typed& t, std::ostream* os) { *os << t.name; }

class TypedLineTest : public LineInputTest, public testing::WithParamInterface<Typed> {};

TEST_P(TypedLineTest, TakesAndEchoes) {
    auto t = GetParam();
    startDoor();
    wire();
    com2.line->offer(t.keys);
    auto line = t.hidden ? terminal::hiddenLineInput(t.maxLength) : terminal::lineInput(t.maxLength);
    EXPECT_EQ(line.str(), t.line);
    EXPECT_EQ(wire(), t.wire);
    EXPECT_EQ(door().cursorX, 1) << "Enter leaves the cursor on a new line";
}

INSTANTIATE_TEST_SUITE_P(
    , TypedLineTest,
    testing::Values(Typed{"Plain", "Hello, you\r", "Hello, you", "Hello, you\r\n"},
                    Typed{"PastTheLimitNothingIsTaken", "abcdefgh\r", "abcde", "abcde\r\n", false, 5},
                    Typed{"BackspacingOverTheStartErasesNothing", "\b\b\x7f" "ab\b\r", "a", "ab" + erased + "\r\n"},
                    Typed{"DeleteErasesAsBackspaceDoes", "abc\x7f\x7f\r", "a", "abc" + erased + erased + "\r\n"},
                    Typed{"CtrlXErasesTheLine", "abc\x18" "d\r", "d", "abc" + erased + erased + erased + "d\r\n"},
                    Typed{"ControlKeysAndCursorKeysAreNotTaken", "\x01" "a\tb\x1b[A\n\r", "ab", "ab\r\n"},
                    Typed{"ColourCodesAreEchoedAsTyped", "@X0Chi @cls@\r", "@X0Chi @cls@", "@X0Chi @cls@\r\n", false,
                          20},
                    Typed{"AnEmptyLine", "\r", "", "\r\n"},
                    Typed{"HiddenShowsStars", "secret\r", "secret", "******\r\n", true},
                    Typed{"HiddenErases", "pwx\b\r", "pw", "***" + erased + "\r\n", true}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(LineInputTest, TheSysopTypesAtTheNodeAndBothScreensShowIt) {
    startDoor();
    door().cursorX = 1;
    door().cursorY = 5;
    terminal::writeText("> ");
    wire();
    for (char c : std::string("hix\b\r")) pc::pushChar(static_cast<std::uint8_t>(c));
    EXPECT_EQ(terminal::lineInput(10).str(), "hi");
    EXPECT_EQ(wire(), "hix" + erased + "\r\n");
    EXPECT_EQ(screenRow(5, 1, 6), "> hi  ");
    EXPECT_EQ(door().cursorY, 6);
}

// Whatever else writes while the caller types (a macro, a chat, the time
// warning) leaves the line typed so far shown again on a line of its own,
// so that Backspace erases what it takes away.
TEST_F(LineInputTest, AMacroInTheMiddleShowsTheLineAgain) {
    bbs.setConfig("macro2", "Hi there");
    startDoor();
    wire();
    whileWaiting({callerKeys("ab"), {[] { pc::pushScan(85); }}, callerKeys("\bc\r")});
    EXPECT_EQ(terminal::lineInput(10).str(), "ac");
    EXPECT_EQ(wire(), "abHi there\r\nab" + erased + "c\r\n");
}

TEST_F(LineInputTest, AChatInTheMiddleAndTheLineGoesOn) {
    startDoor();
    wire();
    whileWaiting({callerKeys("ab"),
                  {[] { pc::pushScan(59); }, [] { pc::pushChar('h'); }, [] { pc::pushChar('i'); },
                   [] { pc::pushChar(27); }},
                  callerKeys("c\r")});
    EXPECT_EQ(terminal::lineInput(10).str(), "abc");
    auto w = wire();
    EXPECT_EQ(w.rfind("ab", 0), 0u) << w;
    EXPECT_NE(w.find("This is Sysop, How can I help you?"), std::string::npos) << w;
    EXPECT_NE(w.find("hi"), std::string::npos) << "the sysop's words in the chat";
    EXPECT_EQ(w.substr(w.size() - 22), "\r\n\nEnding Chat.\r\nabc\r\n") << w;
    EXPECT_EQ(door().user.sysopChatted, 1);
}

TEST_F(LineInputTest, TheTimeWarningInTheMiddle) {
    bbs.setUser("timeLeft", "125");
    startDoor();
    wire();
    whileWaiting({callerKeys("ab"), {[this] { advanceTicks(92); }}, callerKeys("c\r")});
    EXPECT_EQ(terminal::lineInput(10).str(), "abc");
    EXPECT_EQ(wire(), "ab\r\nWarning only 2 minutes left!!!\r\n\nabc\r\n");
}

// A hidden line shown again after whatever wrote in the middle is shown as
// it was typed: as stars, never in clear, on the wire and the local screen.
struct Interrupted {
    const char* name;
    std::vector<std::function<void()>> acts;  // while the caller types, one a wait
    std::string between;  // what they write between the stars
};

void PrintTo(const Interrupted& c, std::ostream* os) { *os << c.name; }

class HiddenLineTest : public LineInputTest, public testing::WithParamInterface<Interrupted> {};

TEST_P(HiddenLineTest, IsShownAgainAsStars) {
    bbs.setConfig("macro2", "Hi there");
    bbs.setUser("timeLeft", "125");
    startDoor();
    wire();
    whileWaiting({callerKeys("pw"), GetParam().acts, callerKeys("d\r")});
    EXPECT_EQ(terminal::hiddenLineInput(10).str(), "pwd");
    EXPECT_EQ(wire(), "**" + GetParam().between + "***\r\n");
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(screenRow(row, 1, 80).find("pw"), std::string::npos) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    , HiddenLineTest,
    testing::Values(Interrupted{"Macro", {[] { pc::pushScan(85); }}, "Hi there\r\n"},
                    Interrupted{"TimeWarning", {[] { pc::advanceTicks(92); }},
                                "\r\nWarning only 2 minutes left!!!\r\n\n"},
                    Interrupted{"Chat",
                                {[] { pc::pushScan(59); }, [] { pc::pushChar('h'); }, [] { pc::pushChar('i'); },
                                 [] { pc::pushChar(27); }},
                                "\r\n\nThis is Sysop, How can I help you?\r\n\x1b[0m\x1b[32mhi\r\n\nEnding Chat.\r\n"}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(LineInputTest, HotKeysAreTheSysopsAndNotTheLines) {
    startDoor();
    whileWaiting({callerKeys("a"), {[] { pc::pushScan(31); }, [] { pc::pushScan(73); }}, callerKeys("b\r")});
    auto before = door().user.timeLeft;
    EXPECT_EQ(terminal::lineInput(10).str(), "ab");
    EXPECT_EQ(door().user.flagS, 1) << "Alt-S";
    EXPECT_EQ(door().user.timeLeft, before + 300) << "PgUp";
}

TEST_F(LineInputTest, NobodyTypingForFiveMinutesEndsTheDoor) {
    startDoor();
    whileWaiting({callerKeys("a"), {[] { pc::advanceClock(200 * pc::nanosPerSecond); }}, callerKeys("b")});
    auto start = pc::now();
    expectDoorEnds([] { terminal::lineInput(10); });
    // In BIOS ticks, 18.2 to the second: 300 seconds are 5460 ticks.
    EXPECT_NEAR(static_cast<double>(pc::now() - start) / pc::nanosPerSecond, 500, 0.2)
        << "a key at 200 s starts the five minutes again";
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::idle);
}

struct Chosen {
    const char* name;
    std::string keys, set;
    char onEnter, chosen;
};

void PrintTo(const Chosen& c, std::ostream* os) { *os << c.name; }

class KeyFromSetTest : public LineInputTest, public testing::WithParamInterface<Chosen> {};

TEST_P(KeyFromSetTest, WaitsForOneOfTheKeys) {
    auto c = GetParam();
    startDoor();
    wire();
    com2.line->offer(c.keys);
    EXPECT_EQ(terminal::keyFromSet(c.set, c.onEnter), c.chosen);
    EXPECT_EQ(wire(), "") << "nothing echoed";
}

INSTANTIATE_TEST_SUITE_P(, KeyFromSetTest,
                         testing::Values(Chosen{"OthersAreIgnored", "xq y", "YN", 'N', 'Y'},
                                         Chosen{"EnterGivesTheDefault", "\r", "YN", 'N', 'N'},
                                         Chosen{"EnterWithoutADefaultIsIgnored", "\rn", "YN", 0, 'N'},
                                         Chosen{"AsTheSetSpellsIt", "Q", "ABq", 0, 'q'},
                                         Chosen{"DigitsForAMenu", "a9" "2", "123", 0, '2'}),
                         [](auto& i) { return std::string(i.param.name); });

}  // namespace
