// The whole one-liners door on a node of the kit's testing library, for a
// caller on COM2 who follows a script: what the caller receives, what the
// wall's file and the caller record hold, and the door's ends.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "door_testing/test_node.h"
#include "examples/oneliners/oneliners.h"
#include "examples/oneliners/wall.h"
#include "pc/dos_handles.h"

namespace {

using door_testing::Script;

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

// The manual clock's time the run took.
double seconds(const door_testing::DoorRun& r) { return std::chrono::duration<double>(r.took).count(); }

std::string lineNumber(int i) { return std::string("one-liner #") + (i < 10 ? "0" : "") + std::to_string(i); }

const char* const wallFile = "C:\\BBS\\ONELINER.DAT";
const char* const question = "Add a line to the wall? [y/N] ";
const char* const yourLine = "Your line, up to 60 characters:";

class OnelinersDoorTest : public testing::Test {
protected:
    door_testing::TestNode node;
    void SetUp() override { node.writeFile("C:\\DOOR\\ONELINER.INI", "C:\\BBS\\ONELINER.DAT\r\n@X0FThe Wall\r\n10\r\n"); }
    void wall(int lines) {
        std::string all;
        for (int i = 1; i <= lines; ++i) all += record("Night Owl", 2, lineNumber(i));
        node.writeFile(wallFile, all);
    }
    std::string wallNow() const { return node.readFile(wallFile); }
    door_testing::DoorRun run(const Script& script) { return node.run(oneliners::runOneliners, script); }
};

TEST_F(OnelinersDoorTest, ACallerAddsALineAndSeesItOnTheWall) {
    wall(12);
    auto before = wallNow();
    auto r = run(Script().waitFor(question).type("y").waitFor("> ").type("Hello, @X0Cwall@X07!\r"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stepsDone, 4u);
    auto after = wallNow();
    ASSERT_EQ(after.size(), 13u * 128);
    EXPECT_EQ(after.substr(0, before.size()), before) << "the other nodes' lines stay as they were";
    auto line = after.substr(12 * 128);
    EXPECT_EQ(line.substr(0, 11), "\x0A" "Joe Caller") << "who, at 0";
    EXPECT_EQ(line[31], 1) << "node, at 31";
    EXPECT_EQ(line.substr(32, 6), std::string("\xCA\x07\x03\x07\x09\x05", 6)) << "1994-03-07 09:05, at 32";
    EXPECT_EQ(line.substr(38, 21), "\x14" "Hello, @X0Cwall@X07!") << "what, at 38";
    EXPECT_EQ(line.substr(99), std::string(29, '\0'));

    auto w = r.received;
    auto again = w.rfind("\x1b[2J");
    ASSERT_NE(again, std::string::npos);
    auto first = w.substr(0, again), last = w.substr(again);
    EXPECT_EQ(first.find(lineNumber(2)), std::string::npos) << "ten lines: the last ten";
    EXPECT_NE(first.find(lineNumber(3)), std::string::npos);
    EXPECT_NE(first.find("Night Owl\x1b[0m\x1b[36m, node 2, 03/06/94 22:30\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Add a line to the wall?"), std::string::npos);
    EXPECT_NE(first.find("Yes\r\n"), std::string::npos) << "the answer, echoed";
    EXPECT_NE(first.find("Hello, @X0Cwall@X07!\r\n"), std::string::npos) << "the echo, as typed";
    EXPECT_EQ(last.find(lineNumber(3)), std::string::npos) << "the wall again, with the new line";
    EXPECT_NE(last.find("Joe Caller\x1b[0m\x1b[36m, node 1, 03/07/94 09:05\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("  Hello, \x1b[1;31mwall\x1b[0m\x1b[37m!"), std::string::npos) << "its colour codes at work";
    EXPECT_EQ(r.end, pc::DoorEnd::normal);
    EXPECT_EQ(r.callerRecord.size(), 1453u);
    EXPECT_EQ(r.screen.row(1), "The Wall") << "the caller's screen";
    EXPECT_NE(r.screen.text().find("\n  Hello, wall!\n"), std::string::npos) << r.screen.text();
}

TEST_F(OnelinersDoorTest, NoOrEnterLeavesTheWallAsItWas) {
    for (auto answer : {"n", "\r"}) {
        SCOPED_TRACE(answer);
        wall(3);
        auto r = run(Script().waitFor(question).type(answer));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(wallNow().size(), 3u * 128);
        EXPECT_EQ(r.received.substr(r.received.size() - 4), "No\r\n") << "and the door ends";
    }
}

TEST_F(OnelinersDoorTest, AnEmptyWallAndAnEmptyLine) {
    auto r = run(Script().waitFor(question).type("y").waitFor("> ").type("\r"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wallNow(), "") << "made, and nothing added";
    EXPECT_NE(r.received.find("The wall is empty: be the first to write on it."), std::string::npos);
    EXPECT_EQ(r.received.substr(r.received.size() - 16), "Nothing added.\r\n");
}

TEST_F(OnelinersDoorTest, TypingPastTheLimitKeepsSixtyCharacters) {
    auto typed = std::string(50, 'a') + std::string(20, 'b');
    auto r = run(Script().type("y" + typed + "\r"));
    EXPECT_EQ(r.exitCode, 0);
    auto w = wallNow();
    ASSERT_EQ(w.size(), 128u);
    EXPECT_EQ(w.substr(38, 61), "\x3C" + std::string(50, 'a') + std::string(10, 'b'));
    EXPECT_NE(r.received.find("> \x1b[0m\x1b[37m" + std::string(50, 'a') + std::string(10, 'b') + "\r\n"),
              std::string::npos)
        << "nothing past the limit is echoed";
}

TEST_F(OnelinersDoorTest, BackspacingOverTheStartLeavesThePrompt) {
    auto r = run(Script().type("y\b\b\x7fHi\r"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wallNow().substr(38, 3), "\x02Hi");
    EXPECT_NE(r.received.find("> \x1b[0m\x1b[37mHi\r\n"), std::string::npos) << r.received;
    EXPECT_EQ(r.received.find('\b'), std::string::npos) << "nothing erased";
}

TEST_F(OnelinersDoorTest, HangingUpInTheMiddleOfALineLeavesTheWallUntouched) {
    wall(4);
    auto before = wallNow();
    auto r = run(Script().type("yHel").hangUp());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wallNow(), before);
    EXPECT_EQ(r.end, pc::DoorEnd::carrierLost);
    EXPECT_EQ(r.field("carrierLost"), "1") << "in the caller record";
}

TEST_F(OnelinersDoorTest, IdleAtThePromptEndsTheDoorAfterFiveMinutes) {
    wall(1);
    auto before = wallNow();
    auto r = run(Script().type("yab"));
    EXPECT_EQ(r.exitCode, 0);
    // 300 seconds are 5460 BIOS ticks, 18.2 to the second.
    EXPECT_NEAR(seconds(r), 300, 0.2);
    EXPECT_EQ(r.end, pc::DoorEnd::idle);
    EXPECT_EQ(wallNow(), before);
}

TEST_F(OnelinersDoorTest, TheSysopsHotKeysAndChatWorkInsideTheLine) {
    auto r = run(Script()
                     .type("yab")
                     .sysopScan(59)  // F1: chat
                     .sysopChar('h')
                     .sysopChar('i')
                     .sysopChar(27)  // Esc ends it
                     .sysopScan(31)  // Alt-S
                     .sysopScan(73)  // PgUp
                     .type("c\r"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wallNow().substr(38, 4), "\x03" "abc") << "the caller's line, and nothing of the chat";
    EXPECT_NE(r.received.find("This is Sysop, How can I help you?"), std::string::npos);
    EXPECT_NE(r.received.find("Ending Chat.\r\n\x1b[0;1m> \x1b[0m\x1b[37mabc\r\n"), std::string::npos)
        << "the prompt and the line shown again after the chat";
    EXPECT_EQ(r.field("sysopChatted"), "1");
    EXPECT_EQ(r.field("flagS"), "1");
    EXPECT_GE(std::stoi(r.field("timeLeft")), 3600 + 300 - 1) << "PgUp gave five minutes";
}

TEST_F(OnelinersDoorTest, TheTimeWarningAtTheQuestionAsksItAgain) {
    node.setUser("timeLeft", "125");
    auto r = run(Script().waitFor(question).pause(std::chrono::seconds(6)).waitFor(question).type("n"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.screen.text().find("Warning only 2 minutes left!!!\n\nAdd a line to the wall? [y/N] No\n"),
              std::string::npos)
        << r.screen.text();
}

TEST_F(OnelinersDoorTest, ALockHeldByAnotherNodePastTheDoorsTime) {
    wall(2);
    auto before = wallNow();
    pc::DosHandle other = 0;
    node.beforeDoor = [&other] {
        ASSERT_EQ(pc::dosOpen("C:\\BBS\\ONELINER.DAT", 0x42, other), 0);
        ASSERT_EQ(pc::dosLock(other, 0, 1 << 20), 0);
    };
    auto r = run(Script().type("yStuck?\r"));
    EXPECT_EQ(r.exitCode, 0);
    auto waited = seconds(r);
    EXPECT_GE(waited, 10.0) << "the ten seconds of ONELINER.INI";
    EXPECT_LT(waited, 11.0) << "and no more";
    EXPECT_EQ(wallNow(), before);
    EXPECT_NE(r.received.find("The wall is busy on another node: your line was not added."), std::string::npos)
        << r.received;
    EXPECT_EQ(r.end, pc::DoorEnd::normal);
}

// The wall on a full disk (no file may grow past the wall's size and half
// a line): the caller is told the line was not added, and the door ends as
// ever, its caller record written back.
TEST_F(OnelinersDoorTest, AFullDiskSaysTheLineWasNotAdded) {
    wall(12);
    auto before = wallNow();
    // The limit holds from the door's start: the node's files are written
    // whole before it.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    node.beforeDoor = [old] {
        rlimit small = old;
        small.rlim_cur = 12 * 128 + 64;
        std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    };
    testing::internal::CaptureStderr();
    auto r = run(Script().type("yNo room?\r"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.exitCode, 0) << "the caller record written back at the end";
    EXPECT_EQ(wallNow().substr(0, before.size()), before) << "the wall's lines as they were";
    EXPECT_NE(r.received.find("The wall's disk is full: your line was not added."), std::string::npos) << r.received;
    EXPECT_EQ(r.received.find("busy"), std::string::npos) << r.received;
    EXPECT_EQ(r.end, pc::DoorEnd::normal);
}

// The wall's text is the callers': only colour codes act; an @CLS@ or a
// control character from another node's line does nothing to the screen.
TEST_F(OnelinersDoorTest, OnlyColourCodesOfTheCallersTextAct) {
    node.writeFile(wallFile, record("@cls@", 2, "@X0CRed @cls@\x01\x1b[2Jx"));
    auto r = run(Script().type("n"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.received.find("@cls@\x1b[0m\x1b[36m, node 2"), std::string::npos) << r.received;
    EXPECT_NE(r.received.find("\x1b[1;31mRed @cls@  [2Jx"), std::string::npos) << r.received;
    EXPECT_EQ(r.received.find("\x1b[2J", 1), std::string::npos) << "only the door's own clear screen";
}

// A line's code page 437 characters reach a code page 437 caller as they
// are; DEL, a control character too, is a blank.
TEST_F(OnelinersDoorTest, ACallersCharactersStayAndDelIsABlank) {
    node.writeFile(wallFile, record("Caf\x82", 2, "\x9b" "5 \x7f" "each \x80\x9f"));
    auto r = run(Script().type("n"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.received.find("Caf\x82\x1b[0m\x1b[36m, node 2"), std::string::npos) << r.received;
    EXPECT_NE(r.received.find("  \x9b" "5  each \x80\x9f"), std::string::npos) << r.received;
    EXPECT_EQ(r.received.find('\x7f'), std::string::npos);
}

// A line that would show nothing, colour codes alone, is not added.
TEST_F(OnelinersDoorTest, ALineOfColourCodesAloneIsNotAdded) {
    wall(1);
    auto before = wallNow();
    auto r = run(Script().type("y@X0C@X07\r"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(wallNow(), before);
    EXPECT_NE(r.received.find("Nothing added."), std::string::npos) << r.received;
}

TEST_F(OnelinersDoorTest, MissingSettingsEndWithTheCodeOfAMissingFile) {
    std::filesystem::remove(node.hostPath("C:\\DOOR\\ONELINER.INI"));
    auto r = run(Script());
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_EQ(r.localScreen[2].substr(0, 30), "\xFE File Not Found: ONELINER.INI");
    EXPECT_FALSE(std::filesystem::exists(node.hostPath(wallFile)));
    EXPECT_EQ(r.callerRecord.size(), 1453u) << "the kit's shutdown wrote it back";
}

// A door that never ends is stopped at the node's time limit.
TEST_F(OnelinersDoorTest, TheTimeLimitStopsARunThatGoesOn) {
    node.timeLimit = std::chrono::seconds(30);
    auto r = run(Script().waitFor("never sent"));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.stepsDone, 0u);
    EXPECT_NEAR(seconds(r), 30, 1.1);
    r = run(Script().type("n"));
    EXPECT_EQ(r.exitCode, 0) << "and the node runs the door again";
}

}  // namespace
