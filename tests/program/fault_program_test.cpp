// The door against the host's signals and callers who vanish: the drop file
// is written once and whole, and nothing is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    auto drop = bbs.dropFile();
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
        EXPECT_EQ(bbs.dropFile()[740], 0);
        EXPECT_EQ(bbs.dropFile().size(), 1453u);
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
    EXPECT_EQ(bbs.dropFile(), bbs.user) << "no door ran";
}

TEST_F(FaultProgramTest, CallerVanishingMidScreenEndsTheDoorQuickly) {
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "9600");  // the screen takes about 4 seconds
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto start = std::chrono::steady_clock::now();
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        char buf[64];
        ASSERT_GT(read(sv[0], buf, sizeof buf), 0);
        close(sv[0]);  // gone after the first bytes
    });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(12)) << "within the drain time-outs";
    EXPECT_EQ(bbs.dropFile().size(), 1453u);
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
        auto drop = bbs.dropFile();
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
}

}  // namespace
