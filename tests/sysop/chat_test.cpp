#include "door_kit/sysop/chat.h"

#include <gtest/gtest.h>

#include <deque>

#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;

// One thing either side does while the door waits.
struct Step {
    bool local;
    std::string keys;        // one key or byte each
    std::uint16_t scan = 0;  // an extended local key
    int quietSeconds = 0;    // nobody types for this long
};
Step sysop(std::string keys) { return {true, std::move(keys)}; }
Step sysopKey(std::uint16_t scan) { return {true, "", scan}; }
Step caller(std::string bytes) { return {false, std::move(bytes)}; }
Step quiet(int seconds) { return {true, "", 0, seconds}; }

class ChatTest : public testing_support::DoorFixture {
protected:
    std::deque<Step> steps;
    const std::string opening = "\r\n\nThis is Sysop, How can I help you?\r\n";

    // Each time the door idles, the next key of the script arrives.
    void script(std::vector<Step> s) {
        steps.clear();
        for (auto& st : s) {
            if (st.scan) {
                steps.push_back(st);
                continue;
            }
            // One idle a second, as the time passes.
            for (int i = 0; i < st.quietSeconds; ++i) steps.push_back({true, "", 0, 1});
            for (char c : st.keys) steps.push_back({st.local, std::string(1, c)});
        }
        pc::setIdleHook([this] {
            if (steps.empty()) return false;
            auto st = steps.front();
            steps.pop_front();
            if (st.quietSeconds) {
                pc::advanceClock(pc::nanosPerSecond);
                return true;
            }
            if (st.scan)
                pc::pushScan(static_cast<std::uint8_t>(st.scan));
            else if (st.local)
                pc::pushChar(static_cast<std::uint8_t>(st.keys[0]));
            else
                com2.line->offer(st.keys);
            pc::advanceClock(com2.uart->charTime());
            return true;
        });
    }
    // F1 in a poll holds the chat until it ends.
    std::string chat(std::vector<Step> s) {
        wire();
        script(std::move(s));
        pc::pushScan(59);
        EXPECT_EQ(sysop::pollInput(), 0);
        EXPECT_TRUE(door().sysopKeyUsed);
        EXPECT_FALSE(door().chatActive);
        EXPECT_TRUE(steps.empty()) << "the chat ended before the script did";
        return wire();
    }
};

TEST_F(ChatTest, ExitTypedHalfByEachSide) {
    bbs.setUser("chatRequested", "1");
    startDoor();
    auto w = chat({sysop("ex"), caller("it\r")});
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32mex\x1b[35mit\r\n\r\n\n\x1b[37mEnding Chat.\r\n");
    EXPECT_EQ(door().user.sysopChatted, 1);
    EXPECT_EQ(door().user.chatRequested, 0);
}

TEST_F(ChatTest, ExitInAnyCaseButOnlyAloneOnItsLine) {
    startDoor();
    auto w = chat({caller("exit \r"), caller(" EXIT\r"), sysop("Exit\r")});
    EXPECT_EQ(w.find("Ending Chat."), w.rfind("Ending Chat."));
    EXPECT_NE(w.find("\x1b[37mEnding Chat.\r\n"), std::string::npos);
}

TEST_F(ChatTest, F1EndsItWithThePlainClosingText) {
    startDoor();
    auto w = chat({sysop("a"), sysopKey(59)});
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32ma\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, EscapeAfterTheCallerTypedSendsTheSysopColourAfterTheClosingText) {
    startDoor();
    auto w = chat({caller("q"), sysop("\x1b")});
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32m\x1b[35mq\r\n\nEnding Chat.\r\n\x1b[32m");
}

TEST_F(ChatTest, AsciiCallerGetsNoColourCodes) {
    bbs.setUser("terminalMode", "ASC");
    startDoor();
    auto w = chat({sysop("a"), caller("b"), sysop("c"), sysopKey(59)});
    EXPECT_EQ(w, opening + "abc\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, TabsFillToTheNextStopOfEight) {
    startDoor();
    auto w = chat({sysop("\t"), sysop("abcde\t"), sysopKey(59)});
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32m" + std::string(8, ' ') + "abcde" + std::string(3, ' ') + "\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, TabAtSeventyEightFillsTheLineAndTheNextKeyWrapsEmpty) {
    startDoor();
    auto w = chat({sysop(std::string(78, 'y') + "\t\t"), sysop("z"), sysopKey(59)});
    auto body = w.substr(opening.size() + 9);
    EXPECT_EQ(body.substr(0, 80), std::string(78, 'y') + "  ") << "two spaces, and a tab at 80 does nothing";
    EXPECT_EQ(body.substr(80, 2), "\r\n") << "a wrap with an empty word: z is neither shown nor kept";
    EXPECT_EQ(body.substr(82), "\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, WordWrapCarriesTheLastWordToTheNextLine) {
    startDoor();
    auto w = chat({sysop("hello " + std::string(74, 'x')), sysopKey(59)});
    std::string erase;
    for (int i = 0; i < 74; ++i) erase += "\b \b \b \b";
    auto body = w.substr(opening.size() + 9);
    auto expected = "hello " + std::string(73, 'x') + erase + "\r\n" + std::string(74, 'x') + "\r\n\nEnding Chat.\r\n";
    EXPECT_EQ(body, expected);
}

TEST_F(ChatTest, BackspaceAndCtrlX) {
    startDoor();
    auto w = chat({sysop("\b"), caller("ab\x18"), caller("\x18"), sysopKey(59)});
    auto erase = std::string("\b \b \b \b");
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32m" + erase + "\x1b[35mab" + erase + erase + "\r\n\nEnding Chat.\r\n\x1b[32m");
}

TEST_F(ChatTest, MacrosAndTheTimeRulesWorkDuringChat) {
    bbs.setConfig("macro1", "M!");
    startDoor();
    auto w = chat({sysopKey(84), sysopKey(59)});
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32mM!\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, NobodyTypingForFiveMinutesDoesNotEndTheDoor) {
    startDoor();
    auto before = pc::ticksNow();
    auto w = chat({quiet(320), sysopKey(59)});
    EXPECT_GE(pc::ticksNow() - before, 320 * 18u);
    EXPECT_EQ(w, opening + "\x1b[0m\x1b[32m\r\n\nEnding Chat.\r\n");
}

TEST_F(ChatTest, StartingChatRedrawsTheStatusLineWhenShown) {
    bbs.setUser("statusLineOn", "1");
    bbs.setUser("chatRequested", "1");
    bbs.setConfig("statusPageFg", "14");
    startDoor();
    EXPECT_EQ(testing_support::screenAttr(1, 1), 0x1E + 0x80);
    chat({sysopKey(59)});
    EXPECT_EQ(testing_support::screenAttr(1, 1), 0x1F);
}

}  // namespace
