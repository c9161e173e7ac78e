// What a headless host reads: the exit code of every kind of end, and on
// stderr (and in the DOOR_LOG file or the system log) the local screen's
// messages when nobody sees that screen, the host-side cause of a bad end,
// and the start and end lines for its log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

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
    expectLines(r, GetParam().lines, bbs);
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HeadlessStartupTest,
    testing::Values(
        ReportCase{"NoArgument", [](SampleBbs&) {}, {},
                   {door + "Usage  : DOORNAME <Node Number>",
                    door + "no node number on the command line: the door entry ends with the node, 1 to 255"}},
        ReportCase{"InvalidNode", [](SampleBbs&) {}, {"256"},
                   {door + block + " Invalid Node Number!",
                    door + "the node number given is \"256\": a node is 1 to 255"}},
        ReportCase{"PlaceholderCutShort", [](SampleBbs&) {}, {"%"},
                   {door + block + " Invalid Node Number!",
                    door + "the node number given is \"%\": a node is 1 to 255"}},
        ReportCase{"NoSystem", [](SampleBbs& b) { b.env.erase("SYSTEM"); }, {"1"},
                   {door + "node 1: " + block + " You Must have enviroment SYSTEM set to point to your bbs path!",
                    door + "node 1: " + block + " Example: SET SYSTEM=C:\\BBS\\",
                    door + "node 1: on Linux, set SYSTEM to the BBS folder as a DOS path and map its drive to the "
                           "host's folder: SYSTEM='C:\\BBS' DOOR_DRIVE_C=/srv/bbs (or give --drop-file PATH for the "
                           "BBS's DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)"}},
        ReportCase{"MissingConfig", [](SampleBbs&) {}, {"3"},
                   {door + "node 3: " + block + " File Not Found: C:\\BBS\\CONFIG.3",
                    door + "node 3: C:\\BBS\\CONFIG.3 is @/BBS/CONFIG.3: no such file"}},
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
                    door + "node 1: ZAL-STAT.INI is @/DOOR/ZAL-STAT.INI: no such file"}},
        ReportCase{"MissingWisdomFile",
                   [](SampleBbs& b) { fs::remove(b.door / "WISDOM.TXT"); },
                   {"1"},
                   {door + "node 1: " + block + " File Not Found: WISDOM.TXT",
                    door + "node 1: WISDOM.TXT is @/DOOR/WISDOM.TXT: no such file"}}),
    [](const auto& c) { return c.param.name; });

// Every kind of end: its exit code, and the end line (the last on stderr),
// which says what failed. 0 for the door's ordinary ends; 10 for the kit's
// start-up failures, 11 for a file of the status door's own; the run-time
// error's number; the <sysexits.h> codes for what the host side refuses.
struct EndCase {
    std::string name;
    std::function<void(SampleBbs&)> setUp;
    std::vector<std::string> args;
    int exitCode;
    std::string endLine;  // "@" the BBS's host folder
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class KindsOfEnd : public testing::TestWithParam<EndCase> {};

TEST_P(KindsOfEnd, HaveTheirExitCodeAndEndLine) {
    SampleBbs bbs;
    bbs.writeFiles();
    GetParam().setUp(bbs);
    auto r = bbs.run(GetParam().args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    ASSERT_FALSE(r.err.empty());
    auto last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last, withRoot(GetParam().endLine, bbs) + "\n") << r.err;
}

const std::string joe = ", caller \"Joe Caller\", 0 minutes used";
const std::string nobody = ", no caller record, 0 minutes used";

INSTANTIATE_TEST_SUITE_P(
    Table, KindsOfEnd,
    testing::Values(
        EndCase{"Normal", [](SampleBbs&) {}, {"1"}, 0, door + "node 1: end: normal" + joe},
        EndCase{"TimeUsedUp",
                [](SampleBbs& b) {
                    b.setUser("timeLeft", "0");
                    b.wisdomLines = {"1", "wait\x01here"};
                    b.writeFiles();
                },
                {"1"}, 0, door + "node 1: end: time used up" + joe},
        EndCase{"Usage", [](SampleBbs&) {}, {}, 10,
                door + "end: start-up failure: Usage DOORNAME <Node Number>" + nobody},
        EndCase{"InvalidNode", [](SampleBbs&) {}, {"0"}, 10,
                door + "end: start-up failure: Invalid Node Number!" + nobody},
        EndCase{"NoSystem", [](SampleBbs& b) { b.env.erase("SYSTEM"); }, {"1"}, 10,
                door + "node 1: end: start-up failure: You Must have enviroment SYSTEM set to point to your bbs path!" +
                    nobody},
        EndCase{"ConfigMissing", [](SampleBbs&) {}, {"3"}, 10,
                door + "node 3: end: start-up failure: File Not Found C:\\BBS\\CONFIG.3" + nobody},
        EndCase{"DropFileMissing", [](SampleBbs& b) { fs::remove(b.node / "KVDOOR.1"); }, {"1"}, 10,
                door + "node 1: end: start-up failure: File Not Found C:\\BBS\\NODE1\\KVDOOR.1" + nobody},
        EndCase{"PortCannotBeOpened",
                [](SampleBbs& b) {
                    b.setUser("localMode", "0");
                    b.writeFiles();
                },
                {"1"}, 10, door + "node 1: end: start-up failure: Failed to open port 8906" + joe},
        EndCase{"SettingsMissing", [](SampleBbs& b) { fs::remove(b.door / "ZAL-STAT.INI"); }, {"1"}, 11,
                door + "node 1: end: missing file: File Not Found ZAL-STAT.INI" + joe},
        EndCase{"WisdomMissing", [](SampleBbs& b) { fs::remove(b.door / "WISDOM.TXT"); }, {"1"}, 11,
                door + "node 1: end: missing file: File Not Found WISDOM.TXT" + joe},
        EndCase{"StatusDoorsDropFileMissing", [](SampleBbs&) {}, {"01"}, 11,
                door + "node 1: end: missing file: File Not Found C:\\BBS\\NODE1\\KVDOOR.01" + joe},
        EndCase{"RuntimeError",
                [](SampleBbs& b) {
                    b.user.resize(1000);
                    b.writeFiles();
                },
                {"1"}, 100, door + "node 1: end: run-time error 100: C:\\BBS\\NODE1\\KVDOOR.1" + nobody},
        EndCase{"UnknownHostOption", [](SampleBbs&) {}, {"--fast", "1"}, 64,
                door + "node 1: end: refused: bad host option" + nobody},
        EndCase{"HostOptionAfterTheNode", [](SampleBbs&) {}, {"1", "--telnet"}, 64,
                door + "node 1: end: refused: bad host option" + nobody},
        EndCase{"DropFileOfNoFormat",
                [](SampleBbs& b) { testing_support::writeWhole(b.node / "drop.txt", "hello\n"); },
                {"--drop-file", "../BBS/NODE1/drop.txt", "1"}, 65,
                door + "node 1: end: refused: bad drop file" + nobody},
        EndCase{"HostsDropFileMissing", [](SampleBbs&) {}, {"--drop-file", "DOOR32.SYS", "1"}, 66,
                door + "node 1: end: refused: no drop file" + nobody},
        EndCase{"LineRefused",
                [](SampleBbs& b) {
                    b.env["DOOR_COM2"] = "tcp:127.0.0.1:" + std::to_string(testing_support::freeLoopbackPort());
                },
                {"1"}, 69, door + "node 1: end: refused: line or socket unavailable" + nobody},
        EndCase{"NoPrivateFolder",
                [](SampleBbs& b) {
                    testing_support::writeWhole(b.node / "DOOR32.SYS", "0\r\n-1\r\n0\r\nBBS\r\n1\r\nJoe\r\n"
                                                                       "Joe\r\n10\r\n5\r\n1\r\n1\r\n");
                    b.env["TMPDIR"] = (b.root.path / "gone").string();
                },
                {"--drop-file", "../BBS/NODE1/DOOR32.SYS", "1"}, 71,
                door + "node 1: end: refused: the system refused" + nobody},
        EndCase{"UnknownVariable", [](SampleBbs& b) { b.env["DOOR_CONSLE"] = "none"; }, {"1"}, 78,
                door + "node 1: end: refused: bad DOOR_ setting" + nobody},
        EndCase{"MalformedLog", [](SampleBbs& b) { b.env["DOOR_LOG"] = "loud"; }, {"1"}, 78,
                door + "node 1: end: refused: bad DOOR_ setting" + nobody}),
    [](const auto& c) { return c.param.name; });

// DOOR_LOG=syslog on a machine where nothing takes the system log: the
// lines go to stderr after one notice, not nowhere.
TEST(LogFileProgramTest, SyslogWithoutASystemLogFallsBackToStderr) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a /dev of the door's own";
    SampleBbs bbs;
    bbs.writeFiles();
    bbs.env["DOOR_LOG"] = "syslog";
    bbs.ownDevFolder = true;
    auto r = bbs.run();
    if (r.exitCode == SampleBbs::noNamespace) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, door + "node 1: DOOR_LOG=syslog: nothing answers at /dev/log (no system log on this machine): "
                            "the lines go to standard error instead\n" +
                         door + "node 1: start: caller \"Joe Caller\", local session\n" + door +
                         "node 1: end: normal, caller \"Joe Caller\", 0 minutes used\n");
}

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
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_NE(r.err.find(door + "node 1: " + block + " Failed to open port: 8906\n"), std::string::npos) << r.err;
    expectLines(r, {door + "node 1: port error 8906, no UART at the port's address: CONFIG.1 asks for COM2; "
                           "DOOR_COM2 is not set (no DOOR_COMn is)"},
                bbs);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    bbs.env["DOOR_COM1"] = "fd:3";
    r = bbs.run({"1"}, sv[1], [](int) {});
    close(sv[0]);
    expectLines(r, {door + "node 1: port error 8906, no UART at the port's address: CONFIG.1 asks for COM2; "
                           "DOOR_COM2 is not set (DOOR_COM1 is)"},
                bbs);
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
        EXPECT_NE(r.err.find(door + "node 1: Runtime error 5 at "), std::string::npos);
    }
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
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
                       "appending: Permission denied (the file is read-only for uid #"},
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
    std::string startLine(const std::string& line = "local session") {
        return door + "node 1: start: caller \"Joe Caller\", " + line + "\n";
    }
    std::string endLine(const std::string& how) {
        return door + "node 1: end: " + how + ", caller \"Joe Caller\", 0 minutes used\n";
    }
};

TEST_F(EndLineProgramTest, NamesHowTheDoorEnded) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().err, startLine() + endLine("normal"));

    bbs.setUser("timeLeft", "0");
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().err, startLine() + endLine("time used up"));

    bbs.user.resize(1000);
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find(door + "node 1: end: run-time error 100: C:\\BBS\\NODE1\\KVDOOR.1, no caller record, 0 "
                                "minutes used\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("KVDOOR.1: cannot read a whole record: holds 1000 bytes where a record has 1453"),
              std::string::npos)
        << r.err;
}

// A local session with no terminal, no viewer socket and no caller's line:
// nobody can answer it, so its pause ends at once and says why, and the
// door finishes its screen.
TEST_F(EndLineProgramTest, APauseNobodyCanAnswerEndsAtOnce) {
    bbs.env["DOOR_CONSOLE"] = "none";
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, startLine() + door +
                         "node 1: nobody can answer this local session (no terminal, no DOOR_CONSOLE socket, no "
                         "caller's line): its pauses end at once\n" +
                         endLine("normal"));
    auto capture = bbs.captureText();
    auto prompt = capture.find("Space to Resume");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_NE(capture.find("\b \bhere", prompt), std::string::npos) << "erased, and the text goes on";
    EXPECT_NE(capture.find("status door by the ZAL team"), std::string::npos);
}

TEST_F(EndLineProgramTest, NamesTheSignal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        auto r = bbs.run({"1"}, -1, [&](int pid) {
            EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
            kill(pid, sig);
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, startLine() + endLine(sig == SIGTERM ? "signal SIGTERM" : "signal SIGHUP"));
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
        EXPECT_EQ(r.err, door + "node 1: DOOR_COM2: listening on 127.0.0.1:" + std::to_string(port) + "\n" + door +
                             "node 1: DOOR_COM2: stopped while waiting for a caller\n" +
                             endLine(sig == SIGTERM ? "signal SIGTERM" : "signal SIGHUP"));
        EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no door ran";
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
    EXPECT_EQ(r.err, startLine("on DOOR_COM2 (fd:3) at 38400 bit/s") + endLine("carrier lost"));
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
    EXPECT_EQ(r.err, startLine() + endLine("sysop's exit key"));
}

TEST_F(EndLineProgramTest, OffWithDoorLogNone) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_LOG"] = "none";
    EXPECT_EQ(bbs.run().err, "");
    bbs.env["DOOR_LOG"] = "syslog?";
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              door + "node 1: DOOR_LOG=syslog?: expected auto, stderr, none, syslog or a file (a path with a /)\n");
}


// DOOR_LOG=FILE: two nodes at once append their lines to one file, each
// line whole, after what the file held; stderr keeps its own lines.
TEST(LogFileProgramTest, TwoNodesAtOnceAppendWholeLines) {
    testing_support::TempFolder logs;
    auto log = logs.path / "doors.log";
    testing_support::writeWhole(log, "the sysop's earlier line\n");
    SampleBbs one, two;
    for (auto* b : {&one, &two}) {
        b->setUser("localMode", "0");
        b->wisdomLines = {"1", "wait\x01here"};
        b->writeFiles();
        b->env["DOOR_COM2"] = "fd:3";
        b->env["DOOR_LOG"] = log.string();
    }
    fs::rename(two.bbs / "CONFIG.1", two.bbs / "CONFIG.2");
    fs::rename(two.node / "KVDOOR.1", two.node / "KVDOOR.2");
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
    RunResult second;
    auto first = one.run({"1"}, a[1], [&](int) {
        second = two.run({"2"}, b[1], [&](int) {
            // Both wait at their pause prompts: both run now.
            EXPECT_NE(testing_support::readFrom(a[0], "Space to Resume").find("Space to Resume"), std::string::npos);
            EXPECT_NE(testing_support::readFrom(b[0], "Space to Resume").find("Space to Resume"), std::string::npos);
            close(b[0]);
            close(a[0]);
        });
    });
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    std::multiset<std::string> lines;
    std::istringstream in(testing_support::readWhole(log));
    std::string l;
    std::getline(in, l);
    EXPECT_EQ(l, "the sysop's earlier line");
    while (std::getline(in, l)) lines.insert(l);
    auto on = ", on DOOR_COM2 (fd:3) at 38400 bit/s";
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         door + "node 1: start: caller \"Joe Caller\"" + on,
                         door + "node 2: start: caller \"Joe Caller\"" + on,
                         door + "node 1: end: carrier lost, caller \"Joe Caller\", 0 minutes used",
                         door + "node 2: end: carrier lost, caller \"Joe Caller\", 0 minutes used"}));
    EXPECT_EQ(first.err, door + "node 1: start: caller \"Joe Caller\"" + on + "\n" + door +
                             "node 1: end: carrier lost, caller \"Joe Caller\", 0 minutes used\n");
}

// A log file is opened only as itself: never through a symbolic link
// someone put in its place, never a name with other hard links.
TEST(LogFileProgramTest, ALinkInPlaceOfTheLogIsRefused) {
    SampleBbs bbs;
    bbs.writeFiles();
    auto target = bbs.root.path / "target";
    testing_support::writeWhole(target, "someone's file\n");
    auto log = bbs.root.path / "doors.log";
    fs::create_symlink(target, log);
    bbs.env["DOOR_LOG"] = log.string();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              door + "node 1: DOOR_LOG=" + log.string() + ": a symbolic link: name the log file itself\n");
    fs::remove(log);
    fs::create_hard_link(target, log);
    r = bbs.run();
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_NE(r.err.find("DOOR_LOG=" + log.string() + ": the file has other hard links\n"), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::readWhole(target), "someone's file\n");
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no door ran";
}

// DOOR_LOG=syslog: every line to the system log with the node in the
// message. Run in a mount namespace of its own whose /dev/log is the test's
// socket (root only), so the machine's log is left alone.
TEST(LogFileProgramTest, SyslogGetsTheLinesWithTheNode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    SampleBbs bbs;
    bbs.writeFiles();
    fs::remove(bbs.door / "WISDOM.TXT");
    auto received = bbs.root.path / "syslog.txt";
    auto err = bbs.root.path / "stderr.txt";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DOOR_LOG=syslog", "SYSTEM=C:\\BBS",
                                    "DOOR_DRIVE_C=" + bbs.root.path.string(), "DOOR_CONSOLE=none"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = DOOR_BINARY, node = "1";
    char* argv[] = {program.data(), node.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
            _exit(120);
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/dev/log");
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(121);
        pid_t child = fork();
        if (child == 0) {
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (chdir(bbs.door.c_str()) != 0 || e < 0 || dup2(e, 2) < 0) _exit(122);
            execve(argv[0], argv, envp.data());
            _exit(123);
        }
        int status = 0;
        waitpid(child, &status, 0);
        int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        char buf[2048];
        for (ssize_t n; (n = recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            if (write(out, buf, static_cast<std::size_t>(n)) != n || write(out, "\n", 1) != 1) _exit(124);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 120) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 11);
    auto messages = testing_support::readWhole(received);
    // "<PRI>TIMESTAMP zal-status-door[PID]: node 1: ..."; 3 is LOG_ERR, 6 LOG_INFO, of the user facility (8).
    for (auto [priority, text] : {std::pair{"<14>", "node 1: start: caller \"Joe Caller\", local session"},
                                  std::pair{"<11>", "node 1: WISDOM.TXT is "},
                                  std::pair{"<11>", "node 1: end: missing file: File Not Found WISDOM.TXT"}}) {
        auto at = messages.find(text);
        ASSERT_NE(at, std::string::npos) << text << " in\n" << messages;
        auto line = messages.substr(messages.rfind('\n', at) + 1);
        EXPECT_EQ(line.rfind(priority, 0), 0u) << line;
        EXPECT_NE(line.find("zal-status-door["), std::string::npos) << line;
    }
    EXPECT_NE(testing_support::readWhole(err).find(door + "node 1: " + block + " File Not Found: WISDOM.TXT\n"),
              std::string::npos)
        << "stderr keeps its lines";
}

}  // namespace
