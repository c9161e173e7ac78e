// The whole one-liners door on the emulated PC, for a caller on COM2 behind
// the loopback line: what the wire carries, what the wall's file and the
// caller record hold, and the door's ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door_kit/session/door_session.h"
#include "examples/oneliners/oneliners.h"
#include "examples/oneliners/wall.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/dos_handles.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "pc/lines/line.h"
#include "pc/machine.h"
#include "tests/support/door_fixture.h"

namespace {

using testing_support::readWhole;

// Another node's line, as its door wrote it.
std::string record(const std::string& who, std::uint8_t node, const std::string& what) {
    oneliners::WallLine l;
    l.who = who;
    l.node = node;
    l.year = 1994;
    l.month = 3;
    l.day = 6;
    l.hour = 22;
    l.minute = 30;
    l.what = what;
    auto r = oneliners::encodeLine(l);
    return std::string(r.begin(), r.end());
}

std::string lineNumber(int i) { return std::string("one-liner #") + (i < 10 ? "0" : "") + std::to_string(i); }

class OnelinersDoorTest : public testing_support::DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.writeFiles();
        testing_support::writeWhole(bbs.door / "ONELINER.INI", "C:\\BBS\\ONELINER.DAT\r\n@X0FThe Wall\r\n10\r\n");
        pc::setCommandLine({"oneliners", "1"});
        com2 = testing_support::attachUart(pc::UartKind::u16550A, 0x2F8, 3);
    }
    std::filesystem::path wallFile() const { return bbs.bbs / "ONELINER.DAT"; }
    void wall(int lines) {
        std::string all;
        for (int i = 1; i <= lines; ++i) all += record("Night Owl", 2, lineNumber(i));
        testing_support::writeWhole(wallFile(), all);
    }
    int runDoor() {
        auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(bbs.door);
        int code = testing_support::exitCodeOf([] { oneliners::runOneliners(); });
        pc::finishOutput();
        std::filesystem::current_path(cwd);
        return code;
    }
    std::string sent() const { return com2.line->sentText(); }
};

TEST_F(OnelinersDoorTest, ACallerAddsALineAndSeesItOnTheWall) {
    wall(12);
    auto before = readWhole(wallFile());
    com2.line->offer("yHello, @X0Cwall@X07!\r");
    EXPECT_EQ(runDoor(), 0);
    auto after = readWhole(wallFile());
    ASSERT_EQ(after.size(), 13u * 128);
    EXPECT_EQ(after.substr(0, before.size()), before) << "the other nodes' lines stay as they were";
    auto r = after.substr(12 * 128);
    EXPECT_EQ(r.substr(0, 11), "\x0A" "Joe Caller") << "who, at 0";
    EXPECT_EQ(r[31], 1) << "node, at 31";
    EXPECT_EQ(r.substr(32, 6), std::string("\xCA\x07\x03\x07\x09\x05", 6)) << "1994-03-07 09:05, at 32";
    EXPECT_EQ(r.substr(38, 21), "\x14" "Hello, @X0Cwall@X07!") << "what, at 38";
    EXPECT_EQ(r.substr(99), std::string(29, '\0'));

    auto w = sent();
    auto again = w.rfind("\x1b[2J");
    ASSERT_NE(again, std::string::npos);
    auto first = w.substr(0, again), last = w.substr(again);
    EXPECT_EQ(first.find(lineNumber(2)), std::string::npos) << "ten lines: the last ten";
    EXPECT_NE(first.find(lineNumber(3)), std::string::npos);
    EXPECT_NE(first.find("Night Owl\x1b[0m\x1b[36m, node 2, 03/06/94 22:30\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Add a line to the wall?"), std::string::npos);
    EXPECT_NE(first.find("Hello, @X0Cwall@X07!\r\n"), std::string::npos) << "the echo, as typed";
    EXPECT_EQ(last.find(lineNumber(3)), std::string::npos) << "the wall again, with the new line";
    EXPECT_NE(last.find("Joe Caller\x1b[0m\x1b[36m, node 1, 03/07/94 09:05\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("  Hello, \x1b[1;31mwall\x1b[0m\x1b[37m!"), std::string::npos) << "its colour codes at work";
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::normal);
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
}

TEST_F(OnelinersDoorTest, NoOrEnterLeavesTheWallAsItWas) {
    for (auto answer : {"n", "\r"}) {
        SCOPED_TRACE(answer);
        wall(3);
        com2.line->clearSent();
        com2.line->offer(answer);
        EXPECT_EQ(runDoor(), 0);
        EXPECT_EQ(readWhole(wallFile()).size(), 3u * 128);
        auto w = sent();
        EXPECT_EQ(w.substr(w.size() - 4), "No\r\n") << "and the door ends";
        com2.uart.reset();
        testing_support::resetEverything();
        com2 = testing_support::attachUart(pc::UartKind::u16550A, 0x2F8, 3);
        pc::setCommandLine({"oneliners", "1"});
    }
}

TEST_F(OnelinersDoorTest, AnEmptyWallAndAnEmptyLine) {
    com2.line->offer("y\r");
    EXPECT_EQ(runDoor(), 0);
    EXPECT_EQ(readWhole(wallFile()), "") << "made, and nothing added";
    auto w = sent();
    EXPECT_NE(w.find("The wall is empty: be the first to write on it."), std::string::npos);
    EXPECT_EQ(w.substr(w.size() - 16), "Nothing added.\r\n");
}

TEST_F(OnelinersDoorTest, TypingPastTheLimitKeepsSixtyCharacters) {
    auto typed = std::string(50, 'a') + std::string(20, 'b');
    com2.line->offer("y" + typed + "\r");
    EXPECT_EQ(runDoor(), 0);
    auto r = readWhole(wallFile());
    ASSERT_EQ(r.size(), 128u);
    EXPECT_EQ(r.substr(38, 61), "\x3C" + std::string(50, 'a') + std::string(10, 'b'));
    EXPECT_NE(sent().find("> \x1b[0m\x1b[37m" + std::string(50, 'a') + std::string(10, 'b') + "\r\n"),
              std::string::npos)
        << "nothing past the limit is echoed";
}

TEST_F(OnelinersDoorTest, BackspacingOverTheStartLeavesThePrompt) {
    com2.line->offer("y\b\b\x7fHi\r");
    EXPECT_EQ(runDoor(), 0);
    EXPECT_EQ(readWhole(wallFile()).substr(38, 3), "\x02Hi");
    auto w = sent();
    EXPECT_NE(w.find("> \x1b[0m\x1b[37mHi\r\n"), std::string::npos) << w;
    EXPECT_EQ(w.find('\b'), std::string::npos) << "nothing erased";
}

TEST_F(OnelinersDoorTest, HangingUpInTheMiddleOfALineLeavesTheWallUntouched) {
    wall(4);
    auto before = readWhole(wallFile());
    whileWaiting({callerKeys("yHel"), {[this] { com2.line->setInputs(pc::lineCts | pc::lineDsr); }}});
    EXPECT_EQ(runDoor(), 0);
    EXPECT_EQ(readWhole(wallFile()), before);
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::carrierLost);
    EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost in the caller record";
}

TEST_F(OnelinersDoorTest, IdleAtThePromptEndsTheDoorAfterFiveMinutes) {
    wall(1);
    auto before = readWhole(wallFile());
    whileWaiting({callerKeys("yab")});
    auto start = pc::now();
    EXPECT_EQ(runDoor(), 0);
    // 300 seconds are 5460 BIOS ticks, 18.2 to the second.
    EXPECT_NEAR(static_cast<double>(pc::now() - start) / pc::nanosPerSecond, 300, 0.2);
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::idle);
    EXPECT_EQ(readWhole(wallFile()), before);
}

TEST_F(OnelinersDoorTest, TheSysopsHotKeysAndChatWorkInsideTheLine) {
    whileWaiting({callerKeys("yab"),
                  {[] { pc::pushScan(59); },  // F1: chat
                   [] { pc::pushChar('h'); }, [] { pc::pushChar('i'); },
                   [] { pc::pushChar(27); },  // Esc ends it
                   [] { pc::pushScan(31); },  // Alt-S
                   [] { pc::pushScan(73); }},  // PgUp
                  callerKeys("c\r")});
    EXPECT_EQ(runDoor(), 0);
    EXPECT_EQ(readWhole(wallFile()).substr(38, 4), "\x03" "abc") << "the caller's line, and nothing of the chat";
    auto w = sent();
    EXPECT_NE(w.find("This is Sysop, How can I help you?"), std::string::npos);
    EXPECT_NE(w.find("Ending Chat.\r\nabc\r\n"), std::string::npos) << "the line shown again after the chat";
    auto drop = bbs.callerRecord();
    EXPECT_EQ(drop[737], 1) << "sysopChatted";
    EXPECT_EQ(drop[754], 1) << "flagS";
    auto left = drop[368] | drop[369] << 8;
    EXPECT_GE(left, 3600 + 300 - 1) << "PgUp gave five minutes";
}

TEST_F(OnelinersDoorTest, ALockHeldByAnotherNodePastTheDoorsTime) {
    wall(2);
    auto before = readWhole(wallFile());
    pc::DosHandle other = 0;
    ASSERT_EQ(pc::dosOpen("C:\\BBS\\ONELINER.DAT", 0x42, other), 0);
    ASSERT_EQ(pc::dosLock(other, 0, 1 << 20), 0);
    com2.line->offer("yStuck?\r");
    auto start = pc::now();
    EXPECT_EQ(runDoor(), 0);
    auto waited = static_cast<double>(pc::now() - start) / pc::nanosPerSecond;
    EXPECT_GE(waited, 10.0) << "the ten seconds of ONELINER.INI";
    EXPECT_LT(waited, 11.0) << "and no more";
    EXPECT_EQ(readWhole(wallFile()), before);
    auto w = sent();
    EXPECT_NE(w.find("The wall is busy on another node: your line was not added."), std::string::npos) << w;
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::normal);
}

// The wall's text is the callers': only colour codes act; an @CLS@ or a
// control character from another node's line does nothing to the screen.
TEST_F(OnelinersDoorTest, OnlyColourCodesOfTheCallersTextAct) {
    testing_support::writeWhole(wallFile(), record("@cls@", 2, "@X0CRed @cls@\x01\x1b[2Jx"));
    com2.line->offer("n");
    EXPECT_EQ(runDoor(), 0);
    auto w = sent();
    EXPECT_NE(w.find("@cls@\x1b[0m\x1b[36m, node 2"), std::string::npos) << w;
    EXPECT_NE(w.find("\x1b[1;31mRed @cls@  [2Jx"), std::string::npos) << w;
    EXPECT_EQ(w.find("\x1b[2J", 1), std::string::npos) << "only the door's own clear screen";
}

// A line's code page 437 characters reach a code page 437 caller as they
// are; DEL, a control character too, is a blank.
TEST_F(OnelinersDoorTest, ACallersCharactersStayAndDelIsABlank) {
    testing_support::writeWhole(wallFile(), record("Caf\x82", 2, "\x9b" "5 \x7f" "each \x80\x9f"));
    com2.line->offer("n");
    EXPECT_EQ(runDoor(), 0);
    auto w = sent();
    EXPECT_NE(w.find("Caf\x82\x1b[0m\x1b[36m, node 2"), std::string::npos) << w;
    EXPECT_NE(w.find("  \x9b" "5  each \x80\x9f"), std::string::npos) << w;
    EXPECT_EQ(w.find('\x7f'), std::string::npos);
}

// A line that would show nothing, colour codes alone, is not added.
TEST_F(OnelinersDoorTest, ALineOfColourCodesAloneIsNotAdded) {
    wall(1);
    auto before = readWhole(wallFile());
    com2.line->offer("y@X0C@X07\r");
    EXPECT_EQ(runDoor(), 0);
    EXPECT_EQ(readWhole(wallFile()), before);
    EXPECT_NE(sent().find("Nothing added."), std::string::npos) << sent();
}

TEST_F(OnelinersDoorTest, MissingSettingsEndWithTheCodeOfAMissingFile) {
    std::filesystem::remove(bbs.door / "ONELINER.INI");
    EXPECT_EQ(runDoor(), 11);
    EXPECT_EQ(testing_support::screenRow(3, 1, 30), "\xFE File Not Found: ONELINER.INI");
    EXPECT_FALSE(std::filesystem::exists(wallFile()));
    EXPECT_EQ(bbs.callerRecord().size(), 1453u) << "the kit's shutdown wrote it back";
}

}  // namespace
