// The built door behind real lines, as a BBS would run it: an inherited
// socket, a listening TCP port with a telnet client, stdio, a pty and a
// serial device; and callers who hang up while the door waits for a key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using namespace std::string_literals;
using testing_support::RunResult;
using testing_support::readFrom;
using testing_support::SampleBbs;

// Sends `pattern` over and over until `limit` bytes went or the door stops
// taking them faster than a line could (less than 256 kB in a second: the
// caller's keys still go in at the line rate); returns what was sent.
std::size_t flood(int fd, const std::string& pattern, std::size_t limit) {
    std::string chunk;
    while (chunk.size() < 65536) chunk += pattern;
    std::size_t sent = 0, windowStart = 0;
    auto window = std::chrono::steady_clock::now();
    while (sent < limit) {
        auto now = std::chrono::steady_clock::now();
        if (now - window >= std::chrono::seconds(1)) {
            if (sent - windowStart < (256u << 10)) break;
            window = now;
            windowStart = sent;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLOUT)) break;
        auto n = send(fd, chunk.data() + sent % pattern.size(), chunk.size() - pattern.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return sent;
}

// The caller's end of a pty line: the link the door makes, once it is there.
int openPtyLink(const std::filesystem::path& link) {
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

const std::string lastLine = "status door by the ZAL team    \x1b[0m\x1b[37m\r\n";

class LineProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override {
        bbs.setUser("localMode", "0");
        bbs.setUser("baudRate", "115200");
    }
    // A caller's side [0] and the door's [1]; with `doorSendBuffer`, what the
    // door cannot send stays with it rather than in the kernel.
    std::array<int, 2> socketPair(int doorSendBuffer = 0) {
        int sv[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        if (doorSendBuffer) setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &doorSendBuffer, sizeof doorSendBuffer);
        return {sv[0], sv[1]};
    }
    void expectScreenAndDropFile(const RunResult& r, const std::string& wire) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(wire.find("ZAL-STATUS-DOOR V1.0 BETA"), std::string::npos);
        ASSERT_GE(wire.size(), lastLine.size());
        EXPECT_EQ(wire.substr(wire.size() - lastLine.size()), lastLine) << "the whole screen arrived";
        EXPECT_EQ(bbs.callerRecord().size(), 1453u);
    }
    // A wait until the door has written back its record (a new file, or new
    // content in the old one), to be started before the door runs.
    std::function<void()> callerRecordRewritten() {
        struct stat before {};
        stat((bbs.node / "KVDOOR.1").c_str(), &before);
        return [this, before] {
            struct stat now {};
            for (int i = 0; i < 2000; ++i) {
                if (stat((bbs.node / "KVDOOR.1").c_str(), &now) == 0 &&
                    (now.st_ino != before.st_ino || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                     now.st_mtim.tv_sec != before.st_mtim.tv_sec))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
    }
    // A wisdom line holding control-A makes the door wait at a pause prompt.
    void pauseOnWisdom() { bbs.wisdomLines = {"1", "wait\x01here"}; }
};

TEST_F(LineProgramTest, InheritedSocket) {
    bbs.writeFiles();
    auto sv = socketPair();
    bbs.env["DOOR_COM2"] = "fd:3";
    std::string wire;
    auto r = bbs.run({"1"}, sv[1], [&](int) { wire = readFrom(sv[0]); });
    close(sv[0]);
    expectScreenAndDropFile(r, wire);
}

TEST_F(LineProgramTest, Utf8CallerGetsCodePage437AsUtf8AndTheCaptureKeepsTheBytes) {
    bbs.setUser("captureOn", "1");
    bbs.wisdomLines = {"1", "\xFE box \xC9\xCD\xBB"};
    bbs.writeFiles();
    auto sv = socketPair();
    bbs.env["DOOR_COM2"] = "fd:3,charset=utf8";
    std::string wire;
    auto r = bbs.run({"1"}, sv[1], [&](int) { wire = readFrom(sv[0]); });
    close(sv[0]);
    expectScreenAndDropFile(r, wire);
    EXPECT_NE(wire.find("\xE2\x96\xA0 box \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"), std::string::npos);
    EXPECT_NE(bbs.captureText().find("\xFE box \xC9\xCD\xBB"), std::string::npos) << "what the door sent";
}

TEST_F(LineProgramTest, HangUpAtThePausePromptIsCarrierLoss) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto sv = socketPair();
    bbs.env["DOOR_COM2"] = "fd:3";
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        readFrom(sv[0], "Space to Resume");
        close(sv[0]);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
}

TEST_F(LineProgramTest, ListeningTcpLineWithTelnet) {
    pauseOnWisdom();
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    std::string wire;
    auto r = bbs.run({"1"}, -1, [&](int) {
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        wire = readFrom(s, "Space to Resume");
        // The client agrees to binary and presses Enter as CR NUL.
        const char answer[] = "\xff\xfd\x00\xff\xfb\x00\r";
        ASSERT_EQ(write(s, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
        wire += readFrom(s);
        close(s);
    });
    EXPECT_EQ(wire.substr(0, 3), "\xff\xfb\x01") << "the door offers to echo first";
    auto beforeBinary = wire.substr(0, wire.find("Space to Resume"));
    EXPECT_NE(beforeBinary.find("\r\n"), std::string::npos);
    EXPECT_EQ(beforeBinary.find("\r\0"s), std::string::npos) << "line ends go out as CR LF before binary too";
    expectScreenAndDropFile(r, wire);
    EXPECT_NE(r.err.find("DOOR_COM2: listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

// A caller that never reads and storms the door with requests (replies it
// never takes), endless subnegotiations and keys: the door's memory stays
// where it was. A storm that waits for its replies waits in the kernel; one
// that needs none is read as it comes, and what the line cannot hold is lost.
TEST_F(LineProgramTest, HostileTelnetCallerCannotGrowTheDoor) {
    pauseOnWisdom();
    bbs.writeFiles();
    bbs.env["ASAN_OPTIONS"] = "quarantine_size_mb=0";  // freed memory is given back at once
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    const std::size_t attack = 48u << 20;
    struct Attack {
        const char* name;
        std::string pattern;
        bool readAsItComes;
    };
    const Attack attacks[] = {
        {"DO and DONT echo", "\xff\xfd\x01\xff\xfe\x01"s, false},
        {"requests for every option", [] {
             std::string s;
             for (int o = 0; o < 256; ++o) s += "\xff\xfd"s + static_cast<char>(o) + "\xff\xfb" + static_cast<char>(o);
             return s;
         }(), false},
        {"an endless subnegotiation", "\xff\xfa\x56" + std::string(4093, 'x'), true},
    };
    for (auto& a : attacks) {
        std::size_t sent = 0;
        long before = 0, after = 0;
        auto r = bbs.run({"1"}, -1, [&](int pid) {
            int s = testing_support::dialLoopback(port);
            ASSERT_GE(s, 0);
            // A hang-up reaches the door only after what the caller's own
            // socket still queues: keep that small, so the end comes soon.
            int sendBuffer = 64 << 10;
            setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            readFrom(s, "Space to Resume");
            before = testing_support::statusKb(pid, "VmHWM");
            sent = flood(s, a.pattern, attack);
            after = testing_support::statusKb(pid, "VmHWM");
            close(s);
        });
        EXPECT_EQ(r.exitCode, 0) << a.name << ": " << r.err;
        if (a.readAsItComes)
            EXPECT_GE(sent, attack) << a.name << ": the door took the caller's bytes as they came";
        else
            EXPECT_LT(sent, attack) << a.name << ": the door stopped taking the caller's bytes";
        EXPECT_GT(before, 0) << a.name;
        // A sanitizer build's allocator caches take a little; a release build gains some 16 kB.
        EXPECT_LT(after - before, 4096) << a.name << ": kB of peak resident memory gained with " << sent << " bytes sent";
        EXPECT_EQ(bbs.callerRecord()[740], 1) << a.name << ": carrierLost";
    }
}

// A listening line is answered when the door raises DTR on its port: a
// door that never opens the port (a local session, a start-up failure)
// never waits and never takes a call. The address is listened on from the
// start, so a call may connect; it hears nothing and ends with the door.
TEST_F(LineProgramTest, ListeningLineIsAnsweredOnlyWhenTheDoorOpensThePort) {
    struct Case {
        const char* name;
        bool local, withoutConfig;
        int exitCode;
    };
    for (auto c : {Case{"a local session", true, false, 0}, Case{"CONFIG.1 missing", false, true, 10}}) {
        bbs.setUser("localMode", c.local ? "1" : "0");
        bbs.writeFiles();
        if (c.withoutConfig) std::filesystem::remove(bbs.bbs / "CONFIG.1");
        int port = testing_support::freeLoopbackPort();
        bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
        std::string heard = "nothing yet";
        auto r = bbs.run({"1"}, -1, [&](int) {
            int caller = testing_support::dialLoopback(port);
            heard = caller < 0 ? "" : readFrom(caller);
            if (caller >= 0) close(caller);
        });
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_EQ(heard, "") << c.name << ": nobody was answered";
        EXPECT_EQ(r.err.find("listening on"), std::string::npos) << c.name << ": " << r.err;
    }
}

// The caller rings for 4 seconds before the door may go on: the door's own
// clock (the BIOS tick count) does not count that time against the caller.
TEST_F(LineProgramTest, TheWaitForTheCallerCostsTheCallerNoTime) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    std::string wire;
    auto r = bbs.run({"1"}, -1, [&](int) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        wire = readFrom(s);
        close(s);
    });
    expectScreenAndDropFile(r, wire);
    auto drop = bbs.callerRecord();
    std::int32_t timeLeft = drop[368] | drop[369] << 8 | drop[370] << 16 | drop[371] << 24;
    EXPECT_GE(timeLeft, 598) << "600 seconds less at most the call itself";
}

// The sysop's viewer is served while the line waits for its caller.
TEST_F(LineProgramTest, AViewerIsServedWhileTheLineWaits) {
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    auto socketPath = bbs.root.path / "node.sock";
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    bbs.env["DOOR_CONSOLE"] = "socket:" + socketPath.string();
    std::string greeting;
    auto r = bbs.run({"1"}, -1, [&](int) {
        int v = -1;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
        for (int i = 0; i < 500 && v < 0; ++i) {
            v = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(v, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(v);
                v = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_GE(v, 0);
        greeting = readFrom(v, "H");
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        readFrom(s);
        close(s);
        close(v);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(greeting.substr(0, 1), "H") << "the viewer's hello came while the door waited";
}

// inetd, or systemd with Accept=yes, hands the door a telnet caller's
// socket as its standard input and output.
TEST_F(LineProgramTest, TelnetCallerOnStdio) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto sv = socketPair();
    bbs.lineOnStdio = true;
    bbs.env["DOOR_COM2"] = "stdio,telnet";
    std::string wire;
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        wire = readFrom(sv[0], "Space to Resume");
        // The client agrees to binary and presses Enter as CR NUL.
        const char answer[] = "\xff\xfd\x00\xff\xfb\x00\r";
        ASSERT_EQ(write(sv[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
        wire += readFrom(sv[0]);
    });
    close(sv[0]);
    EXPECT_EQ(wire.substr(0, 12), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s) << "the door's offers first";
    expectScreenAndDropFile(r, wire);
    EXPECT_EQ(bbs.callerRecord()[740], 0) << "carrierLost";
}

TEST_F(LineProgramTest, TcpCallerHangingUpAtThePausePromptIsCarrierLoss) {
    pauseOnWisdom();
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:" + std::to_string(port);
    auto r = bbs.run({"1"}, -1, [&](int) {
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        readFrom(s, "Space to Resume");
        close(s);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
}

TEST_F(LineProgramTest, DebianTelnetClientInTmux) {
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    std::string screen;
    auto tmux = "tmux -L door-telnet-" + std::to_string(getpid()) + " ";
    auto r = bbs.run({"1"}, -1, [&](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::system((tmux + "-f /dev/null new-session -d -x 80 -y 25 'telnet -E -8 127.0.0.1 " +
                     std::to_string(port) + "; sleep 30'").c_str());
        for (int i = 0; i < 300 && screen.find("status door by the ZAL team") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            screen.clear();
            if (FILE* p = popen((tmux + "capture-pane -p").c_str(), "r")) {
                char buf[4096];
                std::size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) screen.append(buf, n);
                pclose(p);
            }
        }
    });
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(screen.find("| NODE: 1  | TiME: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("status door by the ZAL team"), std::string::npos) << screen;
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
}

TEST_F(LineProgramTest, Stdio) {
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "stdio";
    auto r = bbs.run();
    expectScreenAndDropFile(r, r.out);
}

TEST_F(LineProgramTest, PtyWithAPeerThatHangsUp) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto link = bbs.root.path / "caller-pty";
    bbs.env["DOOR_COM2"] = "pty:" + link.string();
    std::string wire;
    auto r = bbs.run({"1"}, -1, [&](int) {
        int fd = openPtyLink(link);
        ASSERT_GE(fd, 0);
        wire = readFrom(fd, "Space to Resume");
        close(fd);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(wire.find("ZAL-STATUS-DOOR"), std::string::npos);
    EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
    EXPECT_FALSE(std::filesystem::exists(link)) << "the link is removed at the end";
}

// The caller's key at the pause prompt comes in through the serial device.
TEST_F(LineProgramTest, SerialDeviceAgainstASocatPtyPair) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto a = bbs.root.path / "ttyA", b = bbs.root.path / "ttyB";
    pid_t socat = fork();
    if (socat == 0) {
        std::string l = "pty,raw,echo=0,link=" + a.string(), m = "pty,raw,echo=0,link=" + b.string();
        execlp("socat", "socat", l.c_str(), m.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int peer = open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0) << "socat makes the pty pair";
    bbs.env["DOOR_COM2"] = "serial:" + a.string();
    std::string wire;
    auto r = bbs.run({"1"}, -1, [&](int) {
        wire = readFrom(peer, "Space to Resume");
        ASSERT_NE(wire.find("Space to Resume"), std::string::npos);
        ASSERT_EQ(write(peer, " ", 1), 1);
        wire += readFrom(peer, lastLine);
    });
    close(peer);
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    expectScreenAndDropFile(r, wire);
    EXPECT_EQ(bbs.callerRecord()[740], 0) << "carrierLost: the caller answered";
}

// A terminal in raw mode reads nothing between keys; that is no hang-up.
// Only its other side closing is.
TEST_F(LineProgramTest, ATerminalLineHangsUpOnlyWhenItsOtherSideCloses) {
    pauseOnWisdom();
    for (bool onStdio : {false, true})
        for (bool hangUp : {false, true}) {
            auto name = std::string(onStdio ? "stdio" : "fd:3") + (hangUp ? ", hanging up" : ", answering");
            bbs.writeFiles();
            int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master) | unlockpt(master), 0);
            int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(slave, 0);
            bbs.lineOnStdio = onStdio;
            bbs.env["DOOR_COM2"] = onStdio ? "stdio" : "fd:3";
            std::string wire;
            auto r = bbs.run({"1"}, slave, [&](int) {
                wire = readFrom(master, "Space to Resume");
                if (!hangUp) {
                    ASSERT_EQ(write(master, " ", 1), 1);
                    wire += readFrom(master, lastLine);
                }
                close(master);
            });
            EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
            EXPECT_EQ(bbs.callerRecord()[740], hangUp ? 1 : 0) << name << ": carrierLost";
            if (!hangUp) {
                EXPECT_EQ(wire.substr(wire.size() - std::min(wire.size(), lastLine.size())), lastLine) << name;
            }
        }
}

// Telnet callers who stop reading mid-screen: one hangs up and the node is
// free within seconds; another types Space at the pause and, reading again,
// gets the rest of the screen.
TEST_F(LineProgramTest, ATelnetCallerWhoStopsReadingMidScreen) {
    pauseOnWisdom();
    for (bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "hangs up" : "types Space");
        bbs.writeFiles();
        int port = testing_support::freeLoopbackPort();
        bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
        std::string wire;
        std::chrono::steady_clock::time_point hungUpAt;
        auto r = bbs.run({"1"}, -1, [&](int) {
            int s = testing_support::dialLoopback(port);
            ASSERT_GE(s, 0);
            wire = readFrom(s, "HANDLE");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (hangUp) {
                hungUpAt = std::chrono::steady_clock::now();
                close(s);
                return;
            }
            ASSERT_EQ(write(s, " ", 1), 1);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            wire += readFrom(s);
            close(s);
        });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (hangUp) {
            EXPECT_LT(std::chrono::steady_clock::now() - hungUpAt, std::chrono::seconds(5));
            EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
        } else {
            expectScreenAndDropFile(r, wire);
            EXPECT_EQ(bbs.callerRecord()[740], 0) << "carrierLost";
        }
    }
}

// A caller who sends megabytes and then closes normally: the door reads the
// flood as it comes, loses what its line cannot hold as an overrun, and sees
// the end within seconds, not after the minutes the line rate would take.
TEST_F(LineProgramTest, AFloodThenAHangUpFreesTheNodeWithinSeconds) {
    pauseOnWisdom();
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    const std::size_t floodBytes = 4u << 20;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point closedAt;
    auto r = bbs.run({"1"}, -1, [&](int) {
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        readFrom(s, "Space to Resume");  // all the door sends: the close is a FIN, not a reset
        timeval patience{10, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const std::string chunk(65536, 'x');  // no Space or Enter: the pause goes on
        while (sent < floodBytes) {
            auto n = send(s, chunk.data(), std::min(chunk.size(), floodBytes - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        closedAt = std::chrono::steady_clock::now();
        close(s);
    });
    auto took = std::chrono::steady_clock::now() - closedAt;
    EXPECT_EQ(sent, floodBytes) << "the door took the flood as it came";
    EXPECT_LT(took, std::chrono::seconds(5)) << "from the hang-up to the door's end";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
    EXPECT_NE(r.err.find("the caller's line lost "), std::string::npos) << r.err;
}

// A caller that stops reading for a while still gets every byte that left
// the UART: the door keeps sending after its program has ended.
TEST_F(LineProgramTest, ASlowReaderGetsTheWholeScreenAfterTheDoorEnds) {
    bbs.wisdomLines = {"1", "no pause"};
    // The caller looks away for 3 seconds after the door has written back its record.
    auto pause = std::chrono::seconds(3);
    {
        SCOPED_TRACE("fd:3 with a small socket buffer");
        bbs.writeFiles();
        auto sv = socketPair(4096);
        bbs.env["DOOR_COM2"] = "fd:3";
        auto waitForEnd = callerRecordRewritten();
        std::string wire;
        auto r = bbs.run({"1"}, sv[1], [&](int) {
            waitForEnd();
            std::this_thread::sleep_for(pause);
            wire = readFrom(sv[0]);
        });
        close(sv[0]);
        expectScreenAndDropFile(r, wire);
    }
    {
        SCOPED_TRACE("pty");
        bbs.writeFiles();
        auto link = bbs.root.path / "slow-pty";
        bbs.env["DOOR_COM2"] = "pty:" + link.string();
        auto waitForEnd = callerRecordRewritten();
        std::string wire;
        auto r = bbs.run({"1"}, -1, [&](int) {
            int fd = openPtyLink(link);
            ASSERT_GE(fd, 0);
            waitForEnd();
            std::this_thread::sleep_for(pause);
            wire = readFrom(fd);
            close(fd);
        });
        expectScreenAndDropFile(r, wire);
    }
}

// A caller that never reads holds the end for at most 30 seconds; a signal
// from the BBS ends that wait at once.
TEST_F(LineProgramTest, ASignalEndsTheWaitForACallerWhoDoesNotRead) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    auto sv = socketPair(4096);
    bbs.env["DOOR_COM2"] = "fd:3";
    auto waitForEnd = callerRecordRewritten();
    std::chrono::steady_clock::time_point signalled;
    auto r = bbs.run({"1"}, sv[1], [&](int pid) {
        waitForEnd();
        signalled = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
    });
    auto took = std::chrono::steady_clock::now() - signalled;
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(10)) << "well within the 30 seconds a silent caller could hold it";
}

// A line that is not a line (a file, a folder) is refused, and nothing that
// was there is touched.
TEST_F(LineProgramTest, ALineOnSomethingElseIsRefusedAndLeftAlone) {
    bbs.writeFiles();
    auto file = bbs.root.path / "notes.txt";
    auto folder = bbs.root.path / "folder";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string setting;
        std::string says;
        bool onFd3;
    };
    const Case cases[] = {
        {"pty:" + file.string(), "is not a pty link", false},
        {"pty:" + folder.string(), "is not a pty link", false},
        {"serial:" + file.string(), "is not a terminal device", false},
        {"fd:3", "not a socket, a pipe or a terminal", true},
    };
    for (auto& c : cases) {
        testing_support::writeWhole(file, "the sysop's notes\n");
        bbs.env["DOOR_COM2"] = c.setting;
        int fd = c.onFd3 ? open(file.c_str(), O_RDWR | O_CLOEXEC) : -1;
        auto r = bbs.run({"1"}, fd, nullptr);
        EXPECT_EQ(r.exitCode, 69) << c.setting;
        EXPECT_NE(r.err.find("DOOR_COM2: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::readWhole(file), "the sysop's notes\n") << c.setting;
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no door ran";
    }
}

TEST_F(LineProgramTest, MalformedLineSettingEndsBeforeAnythingElse) {
    bbs.writeFiles();
    for (auto bad : {"tcp-listen:99999", "carrier-pigeon", "fd:x", "stdio,uart=Z80", "pty,telnet"}) {
        bbs.env["DOOR_COM2"] = bad;
        auto r = bbs.run();
        EXPECT_EQ(r.exitCode, 78) << bad;
        EXPECT_NE(r.err.find("DOOR_COM2="), std::string::npos) << r.err;
        EXPECT_EQ(r.screen, "") << "nothing ran";
    }
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

}  // namespace
