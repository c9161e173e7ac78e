// One run as root must not cost the BBS's user an evening: the door run as
// root says what it makes in that user's folders, and a door run as that
// user, meeting a file root left, says whose it is and the chown that
// mends it. Root only: the test plays both users.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SampleBbs;

constexpr uid_t bbsUser = 65534;

std::string userName(uid_t uid) {
    auto* pw = getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

class OwnerProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "plays root and the BBS's user";
        bbs.wisdomLines = {"1", "no pause"};
        bbs.writeFiles();
    }
    std::string mends(const fs::path& path) {
        return "it belongs to root (uid 0), not to the door's user " + userName(bbsUser) + " (uid " +
               std::to_string(bbsUser) + "): chown " + userName(bbsUser) + " " + path.string();
    }
};

TEST_F(OwnerProgramTest, RootSaysWhatItMakesAndTheBbsUserHearsTheChown) {
    auto logs = bbs.root.path / "log", run = bbs.root.path / "run";
    fs::create_directories(logs);
    fs::create_directories(run);
    ASSERT_EQ(chown(logs.c_str(), bbsUser, bbsUser), 0);
    ASSERT_EQ(chown(run.c_str(), bbsUser, bbsUser), 0);
    auto log = logs / "door.log", socket = run / "node1.sock";
    bbs.env["DOOR_LOG"] = log.string();
    bbs.env["DOOR_CONSOLE"] = "socket:" + socket.string();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("zal-status-door: node 1: running as root: it makes " + log.string() + ", " +
                         socket.string() + " as root in folders of " + userName(bbsUser) + " (uid " +
                         std::to_string(bbsUser) + "), whose own doors then cannot use them: run the door as the "
                         "BBS's user\n"),
              std::string::npos)
        << r.err;
    r = bbs.run();
    EXPECT_NE(r.err.find("running as root: it makes " + socket.string() + " as root"), std::string::npos)
        << "the socket is made anew each run, the log is there: " << r.err;

    // The log root made, 0640: the BBS's user cannot append to it.
    bbs.runAsOtherUser();
    ASSERT_EQ(lchown(log.c_str(), 0, 0), 0);
    r = bbs.run();
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_NE(r.err.find("DOOR_LOG=" + log.string() + ": cannot open it for appending: Permission denied; " +
                         mends(log) + "\n"),
              std::string::npos)
        << r.err;
}

TEST_F(OwnerProgramTest, ACaptureRootLeftNamesItsOwner) {
    bbs.setUser("captureOn", "1");
    bbs.writeFiles();
    bbs.runAsOtherUser();
    auto capture = bbs.capture / "KVCAP1.CAP";
    testing_support::writeWhole(capture, "root's run\n");
    ASSERT_EQ(chmod(capture.c_str(), 0644), 0);
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.err.find("cannot open it for appending: Permission denied (the file is read-only for uid " +
                         std::to_string(bbsUser) + "; " + mends(capture) + ")\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
