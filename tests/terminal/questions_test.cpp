// The questions a door asks: yes or no, a menu's key, a number in a range,
// and a line after a prompt; what the caller sees, and the prompt written
// again when the time warning, a macro or a chat comes in the middle.
#include "door_kit/terminal/questions.h"

#include <gtest/gtest.h>

#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/terminal/line_input.h"
#include "pc/keyboard.h"
#include "tests/support/door_fixture.h"

namespace {

const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";

class QuestionsTest : public testing_support::DoorFixture {
protected:
    // A plain-text caller: the wire shows the texts as they are.
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.setUser("terminalMode", "ASC");
    }
    void start(const char* timeLeft = "3600") {
        bbs.setUser("timeLeft", timeLeft);
        startDoor();
        wire();
    }
};

struct YesNoCase {
    const char* keys;
    bool onEnter, yes;
    const char* echo;
};

class YesNoTest : public QuestionsTest, public testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNoTest, OtherKeysAreIgnored) {
    auto c = GetParam();
    start();
    com2.line->offer(c.keys);
    EXPECT_EQ(terminal::askYesNo("Sure? ", c.onEnter), c.yes);
    EXPECT_EQ(wire(), std::string("Sure? ") + c.echo + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(, YesNoTest,
                         testing::Values(YesNoCase{"xy", false, true, "Yes"}, YesNoCase{"N", true, false, "No"},
                                         YesNoCase{"\r", true, true, "Yes"}, YesNoCase{"q\r", false, false, "No"}));

TEST_F(QuestionsTest, TheTimeWarningInTheMiddleWritesThePromptAgain) {
    start("125");
    whileWaiting({{[this] { advanceTicks(92); }}, callerKeys("y")});
    EXPECT_TRUE(terminal::askYesNo("@X0ESure? ", false));
    EXPECT_EQ(wire(), "Sure? " + warning + "Sure? Yes\r\n");
}

TEST_F(QuestionsTest, AMenuKeyIsEchoedAsTheSetSpellsIt) {
    start();
    com2.line->offer("xb");
    EXPECT_EQ(terminal::askKey("Choice: ", "ABQ"), 'B');
    EXPECT_EQ(wire(), "Choice: B\r\n");
    com2.line->offer("\r");
    EXPECT_EQ(terminal::askKey("Choice: ", "ABQ", 'Q'), 'Q');
    EXPECT_EQ(wire(), "Choice: Q\r\n");
}

TEST_F(QuestionsTest, AChatInTheMiddleOfAMenuWritesThePromptAgain) {
    start();
    whileWaiting({{[] { pc::pushScan(59); }, [] { pc::pushChar('h'); }, [] { pc::pushChar(27); }}, callerKeys("a")});
    EXPECT_EQ(terminal::askKey("Choice: ", "AB"), 'A');
    auto w = wire();
    EXPECT_EQ(w.rfind("Choice: \r\n\nThis is Sysop, How can I help you?", 0), 0u) << w;
    EXPECT_EQ(w.substr(w.size() - 28), "\r\n\nEnding Chat.\r\nChoice: A\r\n") << w;
}

struct NumberCase {
    const char* typed;
    std::optional<std::int32_t> onEnter;
    std::int32_t number;
    std::string wire;
};

const std::string again = "Enter a number from 1 to 100.\r\n";

class NumberTest : public QuestionsTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(NumberTest, InItsRange) {
    auto c = GetParam();
    start();
    com2.line->offer(c.typed);
    EXPECT_EQ(terminal::askNumber("No.? ", 1, 100, c.onEnter), c.number);
    EXPECT_EQ(wire(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(, NumberTest,
                         testing::Values(NumberCase{"42\r", {}, 42, "No.? 42\r\n"},
                                         NumberCase{"0\r100\r", {}, 100, "No.? 0\r\n" + again + "No.? 100\r\n"},
                                         NumberCase{"1234\r\r", 7, 7, "No.? 123\r\n" + again + "No.? \r\n"},
                                         NumberCase{"x\r$1F\r", {}, 31, "No.? x\r\n" + again + "No.? $1F\r\n"},
                                         NumberCase{"\r5\r", {}, 5, "No.? \r\n" + again + "No.? 5\r\n"},
                                         NumberCase{"\r", 0, 0, "No.? \r\n"}));

TEST_F(QuestionsTest, NegativeRangesTakeTheirSign) {
    start();
    com2.line->offer("-51\r-5\r");
    EXPECT_EQ(terminal::askNumber("? ", -50, 5), -5);
    EXPECT_EQ(wire(), "? -51\r\nEnter a number from -50 to 5.\r\n? -5\r\n");
}

// A line after a prompt: a macro in the middle writes the prompt and the
// line typed so far again.
TEST_F(QuestionsTest, ALineAfterItsPrompt) {
    bbs.setConfig("macro2", "Hi there");
    start();
    whileWaiting({callerKeys("ab"), {[] { pc::pushScan(85); }}, callerKeys("\bc\r")});
    EXPECT_EQ(terminal::lineInput("> ", 10).str(), "ac");
    EXPECT_EQ(wire(), "> abHi there\r\n> ab\b \b \b \bc\r\n");
    com2.line->offer("pw\r");
    EXPECT_EQ(terminal::hiddenLineInput("Password: ", 8).str(), "pw");
    EXPECT_EQ(wire(), "Password: **\r\n");
}

}  // namespace
