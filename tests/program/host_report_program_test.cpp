// What a headless host reads on stderr: the local screen's messages when
// nobody sees that screen, the host-side cause of a bad end, and the end
// line for its log. The door's own exit codes stay as they are.
#include <gtest/gtest.h>

#include <ostream>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::SampleBbs;

const std::string block = "\xE2\x96\xA0";  // the screen's 0xFE as UTF-8
const std::string door = "zal-status-door: ";

struct ReportCase {
    std::string name;
    std::function<void(SampleBbs&)> setUp;
    std::vector<std::string> args;
    // Lines stderr must hold; "@" stands for the BBS's host folder.
    std::vector<std::string> lines;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

std::string withRoot(std::string text, const SampleBbs& bbs) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        text.replace(at, 1, bbs.root.path.string());
        at += bbs.root.path.string().size();
    }
    return text;
}

void expectLines(const RunResult& r, const std::vector<std::string>& lines, const SampleBbs& bbs) {
    for (auto& l : lines) EXPECT_NE(r.err.find(withRoot(l, bbs) + "\n"), std::string::npos) << l << "\nin:\n" << r.err;
}

class HeadlessStartupTest : public testing::TestWithParam<ReportCase> {};

TEST_P(HeadlessStartupTest, MessageAndCauseReachStderr) {
    SampleBbs bbs;
    bbs.writeFiles();
    GetParam().setUp(bbs);
    auto r = bbs.run(GetParam().args);
    EXPECT_EQ(r.exitCode, 0) << "the door's own exit code";
    expectLines(r, GetParam().lines, bbs);
    EXPECT_EQ(bbs.dropFile(), bbs.user);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HeadlessStartupTest,
    testing::Values(
        ReportCase{"NoArgument",
                   [](SampleBbs&) {},
                   {},
                   {door + "Usage  : DOORNAME <Node Number>",
                    door + "end: start-up failure, no caller record, 0 minutes used"}},
        ReportCase{"InvalidNode", [](SampleBbs&) {}, {"256"}, {door + block + " Invalid Node Number!"}},
        ReportCase{"NoSystem", [](SampleBbs& b) { b.env.erase("SYSTEM"); }, {"1"},
                   {door + "node 1: " + block + " You Must have enviroment SYSTEM set to point to your bbs path!",
                    door + "node 1: " + block + " Example: SET SYSTEM=C:\\BBS\\"}},
        ReportCase{"MissingConfig", [](SampleBbs&) {}, {"3"},
                   {door + "node 3: " + block + " File Not Found: C:\\BBS\\CONFIG.3",
                    door + "node 3: C:\\BBS\\CONFIG.3 is @/BBS/CONFIG.3: no such file",
                    door + "node 3: end: start-up failure, no caller record, 0 minutes used"}},
        ReportCase{"DriveNotMapped", [](SampleBbs& b) { b.env["SYSTEM"] = "D:\\BBS"; }, {"1"},
                   {door + "node 1: " + block + " File Not Found: D:\\BBS\\CONFIG.1",
                    door + "node 1: D: is not mapped: set DOOR_DRIVE_D"}},
        ReportCase{"MissingDropFileFolder",
                   [](SampleBbs& b) {
                       b.setConfig("doorFilesPath", "C:\\BBS\\NODE9");
                       b.writeFiles();
                   },
                   {"1"},
                   {door + "node 1: " + block + " File Not Found: C:\\BBS\\NODE9\\KVDOOR.1",
                    door + "node 1: C:\\BBS\\NODE9\\KVDOOR.1 is @/BBS/NODE9/KVDOOR.1: no folder @/BBS/NODE9"}},
        ReportCase{"MissingSettingsFile",
                   [](SampleBbs& b) { fs::remove(b.door / "ZAL-STAT.INI"); },
                   {"1"},
                   {door + "node 1: " + block + " File Not Found: ZAL-STAT.INI",
                    door + "node 1: ZAL-STAT.INI is @/DOOR/ZAL-STAT.INI: no such file",
                    door + "node 1: end: normal, caller \"Joe Caller\", 0 minutes used"}},
        ReportCase{"MissingWisdomFile",
                   [](SampleBbs& b) { fs::remove(b.door / "WISDOM.TXT"); },
                   {"1"},
                   {door + "node 1: " + block + " File Not Found: WISDOM.TXT",
                    door + "node 1: WISDOM.TXT is @/DOOR/WISDOM.TXT: no such file"}}),
    [](const auto& c) { return c.param.name; });

// A handle that holds the quote and the backslash reads back as one field.
TEST(HostReportProgramTest, TheEndLineEscapesQuotesAndBackslashesInTheHandle) {
    SampleBbs bbs;
    bbs.setUser("callerHandle", "\"a\"&b\\");
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectLines(r, {door + R"(node 1: end: normal, caller "\"a\"&b\\", 0 minutes used)"}, bbs);
}

TEST(HostReportProgramTest, APortNotSetIsNamedWithThoseThatAre) {
    SampleBbs bbs;
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find(door + "node 1: " + block + " Failed to open port: "), std::string::npos) << r.err;
    expectLines(r, {door + "node 1: CONFIG.1 asks for COM2; DOOR_COM2 is not set (no DOOR_COMn is)",
                    door + "node 1: end: start-up failure, caller \"Joe Caller\", 0 minutes used"},
                bbs);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    bbs.env["DOOR_COM1"] = "fd:3";
    r = bbs.run({"1"}, sv[1], [](int) {});
    close(sv[0]);
    expectLines(r, {door + "node 1: CONFIG.1 asks for COM2; DOOR_COM2 is not set (DOOR_COM1 is)"}, bbs);
}

// Four refusals that all end in "Runtime error 5", each told apart by the
// line after it; a capture folder that is gone, named as what is missing
// rather than only as the system's "No such file or directory"; and a
// drop-file folder the door may not write, which no longer fails at all (the
// record is rewritten in place).
struct PermissionCase {
    std::string name;
    std::function<void(SampleBbs&)> setUp;
    int exitCode;
    std::string line;  // "@" the host folder, "#" the door's uid
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionProgramTest : public testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionProgramTest, TheReasonFollowsTheReport) {
    SampleBbs bbs;
    bbs.setUser("captureOn", "1");
    bbs.writeFiles();
    bbs.runAsOtherUser();
    GetParam().setUp(bbs);
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    auto uid = std::to_string(geteuid() == 0 ? 65534 : geteuid());
    auto line = withRoot(GetParam().line, bbs);
    if (auto at = line.find('#'); at != std::string::npos) line.replace(at, 1, uid);
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin:\n" << r.err;
    if (GetParam().exitCode == 5) {
        EXPECT_NE(r.err.find("Runtime error 5 at "), std::string::npos);
    }
    EXPECT_EQ(bbs.dropFile().size(), 1453u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PermissionProgramTest,
    testing::Values(
        PermissionCase{"ReadOnlyDropFile", [](SampleBbs& b) { chmod((b.node / "KVDOOR.1").c_str(), 0444); }, 5,
                       "node 1: C:\\BBS\\NODE1\\KVDOOR.1 is @/BBS/NODE1/KVDOOR.1: cannot open it for reading and "
                       "writing: Permission denied (the file is read-only for uid #)"},
        PermissionCase{"ReadOnlyCaptureFolder", [](SampleBbs& b) { chmod(b.capture.c_str(), 0555); }, 5,
                       "node 1: C:\\BBS\\CAPTURE\\KVCAP1.CAP is @/BBS/CAPTURE/KVCAP1.CAP: cannot create it: "
                       "Permission denied (the folder @/BBS/CAPTURE is read-only for uid #)"},
        PermissionCase{"ReadOnlyCaptureFile",
                       [](SampleBbs& b) {
                           testing_support::writeWhole(b.capture / "KVCAP1.CAP", "old");
                           chmod((b.capture / "KVCAP1.CAP").c_str(), 0444);
                       },
                       5,
                       "node 1: C:\\BBS\\CAPTURE\\KVCAP1.CAP is @/BBS/CAPTURE/KVCAP1.CAP: cannot open it for "
                       "appending: Permission denied (the file is read-only for uid #)"},
        PermissionCase{"UnreadableConfig", [](SampleBbs& b) { chmod((b.bbs / "CONFIG.1").c_str(), 0200); }, 5,
                       "node 1: C:\\BBS\\CONFIG.1 is @/BBS/CONFIG.1: cannot open it for reading: Permission denied "
                       "(the file cannot be read by uid #)"},
        PermissionCase{"CaptureFolderGone", [](SampleBbs& b) { fs::remove_all(b.capture); }, 3,
                       "node 1: C:\\BBS\\CAPTURE\\KVCAP1.CAP is @/BBS/CAPTURE/KVCAP1.CAP: no folder @/BBS/CAPTURE\n"},
        PermissionCase{"ReadOnlyDropFileFolder", [](SampleBbs& b) { chmod(b.node.c_str(), 0555); }, 0,
                       "node 1: end: normal, caller \"Joe Caller\", 0 minutes used"}),
    [](const auto& c) { return c.param.name; });

class EndLineProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override {
        bbs.setUser("captureOn", "1");
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
    }
    std::string endLine(const std::string& how) {
        return door + "node 1: end: " + how + ", caller \"Joe Caller\", 0 minutes used\n";
    }
};

TEST_F(EndLineProgramTest, NamesHowTheDoorEnded) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().err, endLine("normal"));

    bbs.setUser("timeLeft", "0");
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().err, endLine("time used up"));

    bbs.user.resize(1000);
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find(door + "node 1: end: run-time error 100, no caller record, 0 minutes used\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("KVDOOR.1: cannot read a whole record: holds 1000 bytes where a record has 1453"),
              std::string::npos)
        << r.err;
}

TEST_F(EndLineProgramTest, NamesTheSignal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        auto r = bbs.run({"1"}, -1, [&](int pid) {
            EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
            kill(pid, sig);
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, endLine(sig == SIGTERM ? "signal SIGTERM" : "signal SIGHUP"));
        std::filesystem::remove(bbs.capture / "KVCAP1.CAP");
    }
}

// Whether a loopback TCP socket listens on `port` (state 0A in /proc/net/tcp).
bool listensOn(int port) {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::istringstream table(testing_support::readWhole("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;
    }
    return false;
}

// Stopped before its caller came: the door never ran for anyone, and the
// log still learns how it ended.
TEST_F(EndLineProgramTest, NamesTheSignalWhileTheLineWaits) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    for (int sig : {SIGTERM, SIGHUP}) {
        auto r = bbs.run({"1"}, -1, [&](int pid) {
            for (int i = 0; i < 500 && !listensOn(port); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, sig);
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "DOOR_COM2: listening on 127.0.0.1:" + std::to_string(port) +
                             "\nDOOR_COM2: stopped while waiting for a caller\n" +
                             endLine(sig == SIGTERM ? "signal SIGTERM" : "signal SIGHUP"));
        EXPECT_EQ(bbs.dropFile(), bbs.user) << "no door ran";
    }
}

TEST_F(EndLineProgramTest, NamesALostCarrier) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
        close(sv[0]);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, endLine("carrier lost"));
}

TEST_F(EndLineProgramTest, NamesTheSysopsExitKey) {
    auto socketPath = (bbs.root.path / "node1.sock").string();
    bbs.env["DOOR_CONSOLE"] = "socket:" + socketPath;
    std::string server = "host-report-test-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) { return testing_support::shell("tmux -L " + server + " " + args); };
    auto r = bbs.run({"1"}, -1, [&](int) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
        tmux("-f /dev/null new-session -d -x 80 -y 25 '" + std::string(DOOR_VIEW) + " " + socketPath + "; sleep 30'");
        for (int i = 0; i < 300 && tmux("capture-pane -p").find("Space to Resume") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tmux("send-keys M-x");
    });
    tmux("kill-server 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, endLine("sysop's exit key"));
}

TEST_F(EndLineProgramTest, OffWithDoorLogNone) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_LOG"] = "none";
    EXPECT_EQ(bbs.run().err, "");
    bbs.env["DOOR_LOG"] = "syslog";
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "DOOR_LOG=syslog: expected auto, stderr or none\n");
}

}  // namespace
