// The door against the BBS's signals, callers who vanish and a full disk:
// the caller record is written once and whole, and nothing is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using testing_support::SampleBbs;

class FaultProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override {
        bbs.setUser("captureOn", "1");
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
    }
};

TEST_F(FaultProgramTest, HangUpEndsTheDoorAsALostCarrier) {
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
        kill(pid, SIGHUP);
    });
    EXPECT_EQ(r.exitCode, 0);
    auto drop = bbs.callerRecord();
    ASSERT_EQ(drop.size(), 1453u);
    EXPECT_EQ(drop[740], 1) << "carrierLost";
    EXPECT_NE(bbs.captureText().find("Space to Resume"), std::string::npos) << "the capture file was closed whole";
}

TEST_F(FaultProgramTest, TerminateAndInterruptEndItAsTheExitKeyDoes) {
    for (int sig : {SIGTERM, SIGINT}) {
        bbs.writeFiles();
        std::filesystem::remove(bbs.capture / "KVCAP1.CAP");
        auto r = bbs.run({"1"}, -1, [&](int pid) {
            EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
            kill(pid, sig);
        });
        EXPECT_EQ(r.exitCode, 0) << sig;
        EXPECT_EQ(bbs.callerRecord()[740], 0);
        EXPECT_EQ(bbs.callerRecord().size(), 1453u);
    }
}

TEST_F(FaultProgramTest, StoppedWhileWaitingForACaller) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "tcp-listen:" + std::to_string(testing_support::freeLoopbackPort());
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("stopped while waiting for a caller"), std::string::npos) << r.err;
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no door ran";
}

// A caller who hangs up while the screen is drawn is a lost carrier, though
// the door never polls before it ends. On a slow line too, a caller who
// hangs up mid-screen, or floods the door and then hangs up, frees the node
// within about a second (at 1200 bit/s the rest of the screen would take
// half a minute, the flood eight seconds).
TEST_F(FaultProgramTest, CallerVanishingMidScreenEndsTheDoorQuicklyAsALostCarrier) {
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "1200");
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    for (bool flood : {false, true}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::chrono::steady_clock::time_point hungUp;
        auto r = bbs.run({"1"}, sv[1], [&](int) {
            char buf[64];
            ASSERT_GT(read(sv[0], buf, sizeof buf), 0);
            if (flood) {
                std::string keys(4096, ' ');
                for (int i = 0; i < 4; ++i) ASSERT_EQ(write(sv[0], keys.data(), keys.size()), 4096);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            close(sv[0]);
            hungUp = std::chrono::steady_clock::now();
        });
        auto took = std::chrono::steady_clock::now() - hungUp;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LT(took, std::chrono::seconds(4)) << (flood ? "after a flood" : "mid-screen");
        EXPECT_EQ(bbs.callerRecord().size(), 1453u);
        EXPECT_EQ(bbs.callerRecord()[740], 1) << "carrierLost";
        EXPECT_NE(r.err.find("node 1: end: carrier lost, caller \"Joe Caller\""), std::string::npos) << r.err;
        bbs.writeFiles();
    }
}

// A caller who shuts its side for writing and never reads again (the BBS's
// socket, read no more once the door has ended): the door gives up on what
// the caller does not take once nothing has moved for shutdown's wait, not
// after the end's 30 seconds.
TEST_F(FaultProgramTest, AHalfClosedCallerWhoNeverReadsFreesTheNodeAfterShutdownsWait) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int tiny = 1;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
    std::chrono::steady_clock::time_point shut;
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume")) << "no pause prompt";
        ASSERT_EQ(write(sv[0], "  ", 2), 2);
        shutdown(sv[0], SHUT_WR);
        shut = std::chrono::steady_clock::now();
    });
    auto took = std::chrono::steady_clock::now() - shut;
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
    EXPECT_GT(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(12)) << "not the end's 30 seconds";
}

// The capture's disk is full (room for one page, half of it taken by
// earlier calls): the capture stops in the middle of the screen and the
// call goes on. The caller gets the whole screen, the status line tells the
// sysop, the log the cause; the record is written back, and the exit code
// tells the BBS that the capture failed.
TEST_F(FaultProgramTest, AFullDiskUnderTheCaptureEndsNoCall) {
    testing_support::SmallDisk disk(bbs.capture.string(), 4096);
    if (!disk.mounted()) GTEST_SKIP() << "needs root for a small disk of its own";
    const std::string earlier(2048, 'e');
    testing_support::writeWhole(bbs.capture / "KVCAP1.CAP", earlier);
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.setUser("statusLineOn", "1");
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string received;
    auto r = bbs.run({"1"}, sv[1], [&](int) { received = testing_support::readFrom(sv[0]); });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 74) << "EX_IOERR: " << r.err;
    auto capture = bbs.captureText();
    ASSERT_EQ(capture.size(), 4096u) << "as much as the disk holds";
    EXPECT_EQ(capture.substr(0, earlier.size()), earlier);
    EXPECT_EQ(received.substr(0, capture.size() - earlier.size()), capture.substr(earlier.size()));
    EXPECT_NE(received.find("status door by the ZAL team"), std::string::npos) << "the caller got the whole screen";
    EXPECT_GT(received.size(), capture.size() - earlier.size());
    EXPECT_NE(r.err.find("KVCAP1.CAP is " + (bbs.capture / "KVCAP1.CAP").string() +
                         ": cannot write it: No space left on device; the capture stopped, the call goes on\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("node 1: end: normal; a capture failed, caller \"Joe Caller\""), std::string::npos) << r.err;
    auto drop = bbs.callerRecord();
    ASSERT_EQ(drop.size(), 1453u);
    EXPECT_EQ(drop[757], 0) << "written back, with capture off";
    EXPECT_NE(r.screen.find("\u25A0 Capture stopped: KVCAP1.CAP cannot be written (see the log)"), std::string::npos)
        << r.screen;
}

// The door's process as one whose every accept() fails for want of a
// descriptor (EMFILE), everything else as it was.
void acceptFindsNoDescriptor() {
    static sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    static sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(125);
}

// A listening line that cannot take a caller ends the door at once, saying
// why, with nothing written back. (Without a descriptor to give a new
// connection, accept() fails before it looks for one.)
TEST_F(FaultProgramTest, AcceptFailingEndsTheDoorAtOnce) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    bbs.beforeStart = acceptFindsNoDescriptor;
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 71) << "EX_OSERR: " << r.err;
    EXPECT_NE(r.err.find("DOOR_COM2: cannot take the caller on 127.0.0.1:" + std::to_string(port) +
                         ": Too many open files"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("node 1: end: no caller could be taken, caller \"Joe Caller\""), std::string::npos) << r.err;
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "nothing written back";
}

// Memory that runs out at any moment of a call, from then on for good,
// while the caller floods the line: the line and the UART move characters
// at every safe point, an interrupt guard's end among them. The door ends
// with 71 and its end line, never by a signal. Each case takes its share of
// the moments, from the middle of the call to its end.
class MemoryRunsOut : public FaultProgramTest, public testing::WithParamInterface<int> {
protected:
    static constexpr int shares = 4, runsEach = 5;
    testing_support::RunResult call() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        auto r = bbs.run({"1"}, sv[1], [&](int) {
            const std::string keys(64, ' ');
            char buf[4096];
            for (;;) {
                send(sv[0], keys.data(), keys.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                auto n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) break;
                if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        close(sv[0]);
        return r;
    }
};

TEST_P(MemoryRunsOut, EndsWith71AndItsEndLine) {
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    bbs.env["DOOR_LOG"] = "stderr";
    bbs.env["LD_PRELOAD"] = FAIL_ALLOCATIONS;
    bbs.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    bbs.env["FAIL_ALLOCATIONS_COUNT"] = "1";
    auto allocations = [](const testing_support::RunResult& r) {
        auto at = r.err.find("allocations: ");
        return at == std::string::npos ? -1L : std::stol(r.err.substr(at + 13));
    };
    long made = allocations(call());
    ASSERT_GT(made, 0);
    for (int i = 0; i < runsEach; ++i) {
        long from = made / 2 + made / 2 * (GetParam() * runsEach + i) / (shares * runsEach);
        bbs.writeFiles();
        bbs.env["FAIL_ALLOCATIONS_FROM"] = std::to_string(from);
        auto r = call();
        // A call that wanted fewer allocations this time ends as usual.
        bool ranOut = allocations(r) < 0 || allocations(r) >= from;
        EXPECT_EQ(r.exitCode, ranOut ? 71 : 0) << "from allocation " << from << " of " << made << ":\n" << r.err;
        EXPECT_NE(r.err.find("node 1: end: "), std::string::npos) << "from allocation " << from << ":\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(, MemoryRunsOut, testing::Range(0, 4), [](auto& i) { return "Share" + std::to_string(i.param); });

rlim_t hardDescriptorLimit = 0;
void sevenDescriptors() {
    rlimit r{7, hardDescriptorLimit};
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(125);
}

// A descriptor limit that leaves too little for the call's end (the caller
// record's rewrite needs three at once) is found at start, before the call,
// not after it with the call's time lost. With room under the hard limit
// the door raises its own soft limit and runs.
TEST_F(FaultProgramTest, TooFewDescriptorsForTheEndAreFoundAtStart) {
    bbs.setUser("localMode", "0");
    bbs.wisdomLines = {"1", "no pause"};
    bbs.env["DOOR_COM2"] = "fd:3";
    bbs.env["DOOR_LOG"] = "stderr";
    bbs.env["DOOR_CONSOLE"] = "none";
    bbs.beforeStart = sevenDescriptors;
    for (rlim_t hard : {7, 64}) {
        hardDescriptorLimit = hard;
        bbs.writeFiles();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::string wire;
        auto r = bbs.run({"1"}, sv[1], [&](int) {
            char buf[4096];
            for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;) wire.append(buf, static_cast<std::size_t>(n));
        });
        close(sv[0]);
        if (hard == 7) {
            EXPECT_EQ(r.exitCode, 71) << r.err;
            EXPECT_NE(r.err.find("node 1: too few file descriptors for the call and its end: 2 free of the 5 it "
                                 "needs (ulimit -n 7)\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("end: refused: the system refused"), std::string::npos) << r.err;
            EXPECT_EQ(wire, "\r\nThe door could not start; the sysop has been told.\r\n") << "no call";
            EXPECT_EQ(bbs.callerRecord(), bbs.user);
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(wire.find("status door by the ZAL team"), std::string::npos);
            EXPECT_NE(r.err.find("end: normal"), std::string::npos) << r.err;
        }
    }
}

TEST_F(FaultProgramTest, AKillAtAnyMomentLeavesTheOldRecordOrTheNew) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    auto old = bbs.user;
    for (int delayUs = 0; delayUs < 30000; delayUs += 1500) {
        testing_support::writeWhole(bbs.node / "KVDOOR.1", std::string(old.begin(), old.end()));
        bbs.run({"1"}, -1, [&](int pid) {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            kill(pid, SIGKILL);
        });
        auto drop = bbs.callerRecord();
        ASSERT_EQ(drop.size(), 1453u) << "after " << delayUs << " us";
        for (std::size_t i = 0; i < drop.size(); ++i) {
            if (i < 368 || i > 371) {
                ASSERT_EQ(drop[i], old[i]) << "byte " << i << " after " << delayUs << " us";
            }
        }
        for (auto& e : std::filesystem::directory_iterator(bbs.node)) {
            auto name = e.path().filename().string();
            EXPECT_TRUE(name == "KVDOOR.1" || name.rfind("KVDOOR.1.$$$", 0) == 0) << name;
        }
    }
    // The next run clears what the kills left.
    EXPECT_EQ(bbs.run().exitCode, 0);
    std::vector<std::filesystem::path> left(std::filesystem::directory_iterator(bbs.node), {});
    EXPECT_EQ(left, std::vector<std::filesystem::path>{bbs.node / "KVDOOR.1"});
}

}  // namespace
