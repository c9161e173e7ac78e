// The built door under a BBS's stdio mode: the stand-in BBS hands the door
// one pty as standard input, output and error, writes the drop file, and
// relays the caller through the pty's master. The caller never reads the
// door's log nor a path of the host's, never gets the sysop's screen or
// keys, and hears one line when the door cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readWaiting;
using testing_support::readWhole;
using testing_support::RunResult;
using testing_support::SampleBbs;
using testing_support::writeWhole;

const std::string door = "zal-status-door: node 1: ";
const std::string lastLine = "status door by the ZAL team    \x1b[0m\x1b[37m\r\n";
const std::string cannotStart = "The door could not start; the sysop has been told.";

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// A caller on COM1 of a 31-line DOOR.SYS: a remote caller, on standard
// input and output when no DOOR_COM1 is set.
std::string doorSys(const std::string& node = "1") {
    return joined({"COM1:", "115200", "8", node, "115200", "Y", "N", "Y", "N", "JOHN SMITH", "Rotterdam, NL", "555-1234",
                   "555-4321", "SECRET", "90", "1287", "03/06/94", "2712", "45", "GR", "24", "N", "1", "1", "12/31/99",
                   "42", "Z", "342", "1204", "1024", "5120"});
}

// This BBS's DOOR32.SYS for its stdio mode: comm type 0, no handle.
std::string localDoor32() {
    return joined({"0", "0", "38400", "Linux BBS 1.0", "12", "John Smith", "Dark Phoenix", "110", "45", "1", "1"});
}

// The BBS's pty, 80 by 25: the door's three standard descriptors are one
// open file of its slave.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The BBS relays bytes as they are: no echo, no line editing.
        termios modes{};
        tcgetattr(slave, &modes);
        cfmakeraw(&modes);
        tcsetattr(slave, TCSANOW, &modes);
        winsize size{25, 80, 0, 0};
        ioctl(master, TIOCSWINSZ, &size);
    }
    ~Pty() {
        for (int fd : {slave, master})
            if (fd >= 0) close(fd);
    }
};

// Whether process `pid` has ended (and waits to be reaped).
bool ended(int pid) {
    auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    auto at = stat.rfind(')');
    return at == std::string::npos || stat.compare(at, 3, ") Z") == 0;
}

// What the caller reads through the relay while the door runs, all of it.
std::string relayed(int master, int pid) {
    std::string got;
    for (bool done = false;;) {
        auto more = readWaiting(master);
        got += more;
        if (done && more.empty()) return got;
        done = ended(pid);
    }
}

// Every message the system log's socket received, one a line.
std::string systemLogOf(int socket) {
    std::string got;
    char buf[2048];
    for (ssize_t n; (n = recv(socket, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<std::size_t>(n)) += '\n';
    return got;
}

class StdioHostTest : public testing::Test {
protected:
    SampleBbs bbs;
    Pty pty;
    std::string caller;  // what the caller read through the BBS's relay
    void SetUp() override {
        ASSERT_GE(pty.slave, 0);
        auto tmp = bbs.root.path / "tmp";
        fs::create_directories(tmp);
        // What the BBS's environment has: no DOOR_ setting of the sysop's.
        bbs.env = {{"TMPDIR", tmp.string()}, {"TERM", "xterm"}};
        bbs.settingsLines[0] = "Z:";
        bbs.screenDump = false;
        bbs.terminalIn = bbs.terminalOut = bbs.terminalErr = pty.slave;
    }
    fs::path dropFile(const std::string& name, const std::string& text) {
        auto p = bbs.node / name;
        writeWhole(p, text);
        return p;
    }
    // Runs the door on node 1 with the drop file, the caller reading all
    // along so that the door's output never waits for the relay.
    RunResult run(const fs::path& drop) {
        bbs.writeFiles();
        return bbs.run({"--drop-file", drop.string(), "1"}, -1, [&](int pid) { caller = relayed(pty.master, pid); });
    }
};

// Where the lines go when standard error is the caller's: the DOOR_LOG
// file, or the system log (named, or by default); never the caller.
struct LogCase {
    const char* name;
    const char* doorLog;  // null: unset
    bool systemLog;       // a system log listens
    bool toFile, toSystemLog;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogOffTheCallersLine : public StdioHostTest, public testing::WithParamInterface<LogCase> {};

TEST_P(LogOffTheCallersLine, TheLinesGoWhereDoorLogSaysAndNeverToTheCaller) {
    const auto& c = GetParam();
    auto log = bbs.root.path / "door.log";
    if (c.doorLog) bbs.env["DOOR_LOG"] = std::string(c.doorLog) == "FILE" ? log.string() : c.doorLog;
    int systemLog = -1;
    if (c.systemLog || !c.toFile) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a /dev of the door's own";
        bbs.ownDevFolder = true;
        if (c.systemLog) systemLog = bbs.systemLog = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // Node 2 in the file: a notice for the log beside the start and end lines.
    auto r = run(dropFile("DOOR.SYS", doorSys("2")));
    if (r.exitCode == SampleBbs::noNamespace) GTEST_SKIP() << "no mount namespace here";
    auto syslogText = systemLog >= 0 ? systemLogOf(systemLog) : "";
    if (systemLog >= 0) close(systemLog);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(caller.find(lastLine), std::string::npos) << "the caller had the screen:\n" << caller;
    EXPECT_EQ(caller.find("zal-status-door"), std::string::npos) << caller;
    EXPECT_EQ(caller.find('\0'), std::string::npos) << caller;
    auto start = "start: caller \"JOHN SMITH\", on DOOR_COM1 (stdio) at 115200 bit/s";
    auto end = "end: normal, caller \"JOHN SMITH\", 0 minutes used";
    auto notice = "line 4 is node 2 but the command line says node 1";
    for (const auto* line : {start, end, notice}) {
        EXPECT_EQ(readWhole(log).find(line) != std::string::npos, c.toFile) << line;
        EXPECT_EQ(syslogText.find(line) != std::string::npos, c.toSystemLog) << line << " in\n" << syslogText;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, LogOffTheCallersLine,
                         testing::Values(LogCase{"Unset", nullptr, true, false, true},
                                         LogCase{"Stderr", "stderr", true, false, true},
                                         LogCase{"Syslog", "syslog", true, false, true},
                                         LogCase{"File", "FILE", false, true, false},
                                         LogCase{"UnsetWithoutASystemLog", nullptr, false, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// inetd and its kin hand the caller's socket over as all three: the start
// and end lines, which go to a standard error that is no terminal, go to
// the log file instead.
TEST(StdioSocketTest, ASocketAsStandardErrorTooGetsNoLogLine) {
    SampleBbs bbs;
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    auto log = bbs.root.path / "door.log";
    bbs.env["DOOR_COM2"] = "stdio";
    bbs.env["DOOR_LOG"] = log.string();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    bbs.lineOnStdio = true;
    bbs.terminalErr = sv[1];
    std::string caller;
    auto r = bbs.run({"1"}, sv[1], [&](int) { caller = testing_support::readFrom(sv[0], lastLine); });
    caller += readWaiting(sv[0]);
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(caller.find(lastLine), std::string::npos) << caller;
    EXPECT_EQ(caller.find("zal-status-door"), std::string::npos) << caller;
    EXPECT_NE(readWhole(log).find("zal-status-door: node 1: end: normal, caller \"Joe Caller\""), std::string::npos)
        << readWhole(log);
}

// A refusal before the door runs, and a start-up failure of the door's
// own: the caller hears one line, without the host's paths; the sysop's
// log has the cause.
TEST_F(StdioHostTest, ACallerHearsThatTheDoorCouldNotStart) {
    auto log = bbs.root.path / "door.log";
    bbs.env["DOOR_LOG"] = log.string();
    auto missing = bbs.node / "DOOR.SYS";
    auto r = run(missing);
    EXPECT_EQ(r.exitCode, 66);
    EXPECT_NE(caller.find(cannotStart), std::string::npos) << caller;
    EXPECT_EQ(caller.find(bbs.root.path.string()), std::string::npos) << caller;
    EXPECT_NE(readWhole(log).find(door + "cannot read " + missing.string()), std::string::npos) << readWhole(log);

    auto drop = dropFile("DOOR.SYS", doorSys());
    bbs.settingsLines[1] = "GONE.TXT";
    r = run(drop);
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(caller.find(cannotStart), std::string::npos) << caller;
    EXPECT_EQ(caller.find("GONE.TXT"), std::string::npos) << caller;
}

// This BBS's DOOR32.SYS for its stdio mode says comm type 0: a local
// session. The pty it leaves the door is its caller's, not the sysop's, so
// the door neither draws its screen there nor reads its keys; and with
// nobody who could answer, a pause ends at once.
TEST_F(StdioHostTest, ALocalSessionOnTheBbsPtyGivesTheCallerNoSysopKeys) {
    auto log = bbs.root.path / "door.log";
    bbs.env["DOOR_LOG"] = log.string();
    bbs.wisdomLines = {"1", "wait\x01here"};
    const std::string pgUp = "\x1b[5~";
    ASSERT_EQ(write(pty.master, (pgUp + pgUp).data(), 2 * pgUp.size()), static_cast<ssize_t>(2 * pgUp.size()));
    auto drop = dropFile("DOOR32.SYS", localDoor32());
    auto r = run(drop);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(caller, "") << "neither the status line nor the screen for the caller";
    EXPECT_EQ(readWaiting(pty.slave), pgUp + pgUp) << "the caller's keys wait for the BBS, unread";
    auto text = readWhole(log);
    EXPECT_NE(text.find(door + "nobody can answer this local session (no terminal, no DOOR_CONSOLE socket, no "
                               "caller's line): its pauses end at once\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(door + "end: normal, caller \"Dark Phoenix\""), std::string::npos) << text;

    // The sysop who asks for the terminal gets it.
    bbs.env["DOOR_CONSOLE"] = "tty";
    bbs.wisdomLines = {"1", "no pause"};
    r = run(drop);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(caller.find("Flags:"), std::string::npos) << caller;
}

}  // namespace
