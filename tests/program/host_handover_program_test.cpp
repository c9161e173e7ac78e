// The built door as a BBS's guest. A stand-in BBS accepts its caller
// on a loopback socket (or relays it through a pty), writes the drop file,
// runs the door with the call, and goes on with the same caller once the door
// has ended: the call is still there, every key typed after the door decided
// to end is the BBS's, and the descriptor is as the BBS left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFrom;
using testing_support::readWaiting;
using testing_support::RunResult;
using testing_support::SampleBbs;
using testing_support::writeWhole;

const std::string lastLine = "status door by the ZAL team    \x1b[0m\x1b[37m\r\n";

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string door32(const std::string& handle) {
    return joined({"2", handle, "19200", "Linux BBS 1.0", "12", "John Smith", "Dark Phoenix", "110", "45", "1", "1"});
}

std::string doorSys() {
    return joined({"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN SMITH", "Rotterdam, NL", "555-1234",
                   "555-4321", "SECRET", "90", "1287", "03/06/94", "2712", "45", "GR", "24", "N", "1", "1", "12/31/99",
                   "42", "Z", "342", "1204", "1024", "5120"});
}

std::string dorinfo() {
    return joined({"Linux BBS", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "Rotterdam, NL", "1",
                   "110", "45", "-1"});
}

// The host's connected socket and its caller on the loopback address. The
// caller takes little at a time, so a door that still has screen to send
// stays until the caller reads it.
struct Call {
    int caller = -1, host = -1;
    Call() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 2048;
        setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        // A BBS that serves many callers at once works without blocking.
        fcntl(host, F_SETFL, fcntl(host, F_GETFL) | O_NONBLOCK);
    }
    ~Call() {
        close(caller);
        close(host);
    }
};

// What the BBS's socket is to the host: the flags of its open file and
// the options a door could change.
struct SocketState {
    int flags = 0;
    linger lingering{};
    bool operator==(const SocketState& o) const {
        return flags == o.flags && lingering.l_onoff == o.lingering.l_onoff &&
               lingering.l_linger == o.lingering.l_linger;
    }
};

SocketState socketState(int fd) {
    SocketState s;
    s.flags = fcntl(fd, F_GETFL);
    socklen_t len = sizeof s.lingering;
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &s.lingering, &len);
    return s;
}

// A BBS's pty in line mode with echo. The door gets the slave as standard
// input and output, each an open file of its own; the BBS keeps both.
struct Pty {
    int master = -1, in = -1, out = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        in = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        out = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        for (int fd : {in, out, master})
            if (fd >= 0) close(fd);
    }
};

// What the pty is to the BBS.
struct PtyState {
    int inFlags = 0, outFlags = 0;
    termios modes{};
    bool operator==(const PtyState& o) const {
        return inFlags == o.inFlags && outFlags == o.outFlags && modes.c_iflag == o.modes.c_iflag &&
               modes.c_oflag == o.modes.c_oflag && modes.c_cflag == o.modes.c_cflag &&
               modes.c_lflag == o.modes.c_lflag && std::equal(modes.c_cc, modes.c_cc + NCCS, o.modes.c_cc);
    }
};

PtyState ptyState(const Pty& p) {
    PtyState s;
    s.inFlags = fcntl(p.in, F_GETFL);
    s.outFlags = fcntl(p.out, F_GETFL);
    tcgetattr(p.in, &s.modes);
    return s;
}

enum class End { normal, sigterm, startupFailure };

class HostHandoverTest : public testing::Test {
protected:
    SampleBbs bbs;
    fs::path tmp;
    std::string wire;  // what the caller read while the door ran
    void SetUp() override {
        tmp = bbs.root.path / "tmp";
        fs::create_directories(tmp);
        bbs.env["TMPDIR"] = tmp.string();
        bbs.settingsLines[0] = "Z:";
    }
    fs::path hostFile(const std::string& name, const std::string& text) {
        auto p = bbs.node / name;
        writeWhole(p, text);
        return p;
    }
    // Returns once the door's shutdown has rewritten its caller record in
    // the private folder: the door has decided to end.
    void waitForShutdown() {
        ino_t first = 0;
        for (int i = 0; i < 6000; ++i) {
            for (auto& e : fs::directory_iterator(tmp)) {
                struct stat st {};
                if (stat((e.path() / "KVDOOR.1").c_str(), &st) != 0) continue;
                if (first == 0) first = st.st_ino;
                if (st.st_ino != first) return;
            }
            usleep(1000);
        }
        ADD_FAILURE() << "the door never shut down";
    }
    // Runs the door on node 1 (node 0 for a start-up failure) and ends it
    // as `end` says; `typed` is what the caller types once the door has
    // decided to end, `caller` the descriptor it reads the door from.
    RunResult runAndEnd(End end, std::vector<std::string> args, int lineFd, int caller, const std::string& typed) {
        if (end == End::sigterm) bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
        args.push_back(end == End::startupFailure ? "0" : "1");
        return bbs.run(args, lineFd, [&](int pid) {
            if (end == End::normal) {
                waitForShutdown();
                ASSERT_EQ(write(caller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
                wire = readFrom(caller, lastLine);
                EXPECT_NE(wire.find(lastLine), std::string::npos) << "the whole screen";
            } else if (end == End::sigterm) {
                wire = readFrom(caller, "Space to Resume");
                kill(pid, SIGTERM);
                ASSERT_EQ(write(caller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
            }
        });
    }
};

struct SocketCase {
    const char* name;
    End end;
    const char* dropFile;
    std::string text;  // "3" in it is the socket's descriptor in the door
    std::vector<std::string> options;
    const char* line;  // DOOR_COM1 of the sysop's, or none
};

void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.name; }

class HandedOverSocket : public HostHandoverTest, public testing::WithParamInterface<SocketCase> {};

TEST_P(HandedOverSocket, TheHostGoesOnWithItsCaller) {
    const auto& c = GetParam();
    auto drop = hostFile(c.dropFile, c.text);
    if (c.line) bbs.env["DOOR_COM1"] = c.line;
    std::vector<std::string> args = {"--drop-file", drop.string(), "--capture-dir", bbs.capture.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Call call;
    ASSERT_GE(call.host, 0);
    auto before = socketState(call.host);
    // The door's copy of the BBS's socket is its descriptor 3.
    auto r = runAndEnd(c.end, args, dup(call.host), call.caller, "k");
    if (c.end != End::startupFailure) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_TRUE(socketState(call.host) == before) << "the socket's flags and options as the BBS left them";

    const std::string menu = "\r\nMain menu: ";
    EXPECT_EQ(send(call.host, menu.data(), menu.size(), MSG_NOSIGNAL), static_cast<ssize_t>(menu.size()))
        << "the BBS can still write to its caller";
    auto after = readFrom(call.caller, menu);
    EXPECT_NE(after.find(menu), std::string::npos) << "the caller sees the BBS's menu, not the end of the call";
    const std::string cannotStart = "\r\nThe door could not start; the sysop has been told.\r\n";
    EXPECT_EQ((wire + after).find(cannotStart) != std::string::npos, c.end == End::startupFailure)
        << "a door that could not start says so to its caller, and only then: " << wire + after;
    ASSERT_EQ(write(call.caller, "m", 1), 1);
    std::string keys = c.end == End::startupFailure ? "m" : "km";
    EXPECT_EQ(readFrom(call.host, keys), keys) << "the BBS gets every key typed after the door decided to end";
    EXPECT_EQ((wire + after).find('\xff'), std::string::npos) << "no telnet negotiation on the BBS's connection";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HandedOverSocket,
    testing::Values(SocketCase{"Door32", End::normal, "DOOR32.SYS", door32("3"), {}, nullptr},
                    SocketCase{"Door32Raw", End::normal, "DOOR32.SYS", door32("3"), {"--raw"}, nullptr},
                    SocketCase{"DoorSysWithTheSysopsLine", End::normal, "DOOR.SYS", doorSys(), {}, "fd:3,telnet"},
                    SocketCase{"Door32EndedBySigterm", End::sigterm, "DOOR32.SYS", door32("3"), {}, nullptr},
                    SocketCase{"Door32StartupFailure", End::startupFailure, "DOOR32.SYS", door32("3"), {}, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

struct PtyCase {
    const char* name;
    End end;
    const char* dropFile;
    std::string text;
};

void PrintTo(const PtyCase& c, std::ostream* os) { *os << c.name; }

class PtyRelay : public HostHandoverTest, public testing::WithParamInterface<PtyCase> {};

// The BBS's relay hands the caller over on a pty and sets no DOOR_
// variable: every drop file that says the caller is remote takes it.
TEST_P(PtyRelay, TheDoorRunsAndGivesThePtyBack) {
    const auto& c = GetParam();
    auto drop = hostFile(c.dropFile, c.text);
    bbs.env = {{"TMPDIR", tmp.string()}};
    bbs.screenDump = false;
    Pty pty;
    ASSERT_GE(pty.out, 0);
    bbs.terminalIn = pty.in;
    bbs.terminalOut = pty.out;
    auto before = ptyState(pty);
    ASSERT_EQ(before.modes.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    auto r = runAndEnd(c.end, {"--drop-file", drop.string()}, -1, pty.master, "k");
    if (c.end != End::startupFailure) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_TRUE(ptyState(pty) == before) << "both open files' flags and the line mode as the BBS left them";
    if (c.end == End::normal) {
        EXPECT_EQ(readWaiting(pty.in), "k") << "the key typed after the end waits for the BBS";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, PtyRelay,
                         testing::Values(PtyCase{"DoorSys", End::normal, "DOOR.SYS", doorSys()},
                                         PtyCase{"Dorinfo", End::normal, "DORINFO1.DEF", dorinfo()},
                                         PtyCase{"Door32WithoutHandle", End::normal, "DOOR32.SYS", door32("-1")},
                                         PtyCase{"DoorSysEndedBySigterm", End::sigterm, "DOOR.SYS", doorSys()},
                                         PtyCase{"DoorSysStartupFailure", End::startupFailure, "DOOR.SYS", doorSys()}),
                         [](const auto& p) { return std::string(p.param.name); });

// Any signal whose default action ends the process at once, without the
// door's own end, still gives the pty back first.
class SuddenEnd : public HostHandoverTest, public testing::WithParamInterface<int> {};

TEST_P(SuddenEnd, GivesThePtyBack) {
    int signal = GetParam();
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.writeFiles();
    auto drop = hostFile("DOOR.SYS", doorSys());
    Pty pty;
    ASSERT_GE(pty.out, 0);
    bbs.terminalIn = pty.in;
    bbs.terminalOut = pty.out;
    auto before = ptyState(pty);
    auto r = bbs.run({"--drop-file", drop.string(), "1"}, -1, [&](int pid) {
        readFrom(pty.master, "Space to Resume");
        kill(pid, signal);
    });
    EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
    EXPECT_TRUE(ptyState(pty) == before);
}

// SIGSEGV and SIGBUS belong to the sanitizers in the tests' build.
INSTANTIATE_TEST_SUITE_P(, SuddenEnd,
                         testing::Values(SIGQUIT, SIGABRT, SIGUSR1, SIGALRM, SIGPWR, SIGIO, SIGPROF, SIGVTALRM,
                                         SIGSTKFLT, SIGSYS, SIGRTMIN, SIGRTMAX),
                         [](const auto& p) {
                             if (p.param >= SIGRTMIN) return "RealTime" + std::to_string(p.param - SIGRTMIN);
                             std::string name = sigabbrev_np(p.param);
                             return name;
                         });

}  // namespace
