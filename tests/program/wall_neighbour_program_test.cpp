// door-web beside neighbours on a shared machine: what another user or a
// hostile door puts in the nodes folder neither ends door-web, swells it,
// nor leads it anywhere else, and reaches its stderr only made harmless.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/wall_fixture.h"
#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace wall_testing;
using testing_support::readWhole;
using testing_support::TempFolder;

constexpr uid_t nobody = 65534;

class WallNeighbourTest : public testing::Test {
protected:
    TempFolder nodes, logs;
    fs::path errors = logs.path / "door-web.err";
    void SetUp() override { chmod(nodes.path.c_str(), 0700); }
    // Waits until door-web's stderr holds `text` `times` times; what it holds.
    std::string waitForSaid(const std::string& text, std::size_t times = 1) {
        std::string said;
        auto count = [&] {
            std::size_t n = 0;
            for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
            return n;
        };
        for (int i = 0; i < 1200 && count() < times; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            said = readWhole(errors);
        }
        return said;
    }
};

// door-web finds a socket; as it connects, a neighbour who may rename
// entries in the folder swaps the socket for a link to a socket of root in
// a folder only root enters. door-web connects to the socket it found and
// to nothing else.
TEST_F(WallNeighbourTest, ASocketSwappedForALinkAsDoorWebConnectsLeadsNowhere) {
    TempFolder secret;
    chmod(secret.path.c_str(), 0700);
    FakeNode hidden(secret.path / "private.sock");
    auto name = nodes.path / "node5.sock";
    FakeNode node(name);
    DoorWeb web(nodes.path, errors, DOOR_WEB, {"--listen", "127.0.0.1:0"}, std::nullopt,
                {"LD_PRELOAD=" SWAP_AT_CONNECT, "SWAP_AT_CONNECT_NAME=" + name.string(),
                 "SWAP_AT_CONNECT_TARGET=" + (secret.path / "private.sock").string(),
                 "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_FALSE(web.url.empty()) << web.printed;
    pollfd both[2] = {{node.listener, POLLIN, 0}, {hidden.listener, POLLIN, 0}};
    ASSERT_GT(poll(both, 2, 30000), 0) << "door-web connected nowhere";
    ASSERT_TRUE(fs::is_symlink(name)) << "the swap was made";
    EXPECT_EQ(both[1].revents, 0) << "door-web followed the link to root's socket";
    EXPECT_TRUE(node.accepted(0)) << "the socket door-web found";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a rescan, which sees the link
    EXPECT_FALSE(hidden.accepted(0));
}

// A socket whose path is too long for a socket's address is reached all
// the same: its entry, not its path, is what door-web connects through.
TEST_F(WallNeighbourTest, ASocketWithALongPathIsReached) {
    auto longName = nodes.path / (std::string(200, 'n') + "9.sock");
    ASSERT_GE(longName.string().size(), 108u);
    FakeNode node(longName);
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed << readWhole(errors);
    EXPECT_TRUE(node.accepted()) << readWhole(errors);
    FakeNode seven(nodes.path / "node7.sock");
    EXPECT_TRUE(seven.accepted()) << "door-web goes on";
    EXPECT_TRUE(web.running());
}

// A neighbour fills a shared nodes folder with sockets of their own:
// door-web connects to none of them, says so once, holds few descriptors
// and shows the sysop's node beside them.
TEST_F(WallNeighbourTest, ThousandsOfAnotherUsersSocketsCostALookEach) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    chmod(nodes.path.c_str(), 01777);
    pid_t neighbour = fork();
    if (neighbour == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
        for (int i = 0; i < 20000; ++i)
            if (!leaveDeadSocket(nodes.path / ("junk" + std::to_string(i) + ".sock"))) _exit(2);
        if (!leaveDeadSocket(nodes.path / (std::string(200, 'j') + ".sock"))) _exit(3);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(neighbour, &status, 0), neighbour);
    ASSERT_EQ(status, 0);
    DoorWeb web(nodes.path, errors, DOOR_WEB, {"--listen", "127.0.0.1:0"}, rlimit{1024, 4096});
    ASSERT_FALSE(web.url.empty()) << web.printed << readWhole(errors);
    FakeNode seven(nodes.path / "node7.sock");
    EXPECT_TRUE(seven.accepted()) << readWhole(errors);
    EXPECT_TRUE(web.running());
    EXPECT_LT(web.openFiles(), 64);
    auto said = readWhole(errors);
    auto refusal = said.find("served by nobody (uid 65534)");
    EXPECT_NE(refusal, std::string::npos) << said;
    EXPECT_EQ(said.find("served by nobody", refusal + 1), std::string::npos) << "said once";
}

// Sockets of door-web's own user that nothing answers on (doors that ended
// without removing theirs): each is tried without a buffer for a screen,
// a few at a time, and said once.
TEST_F(WallNeighbourTest, UnreachableSocketsCostNeitherBuffersNorDescriptors) {
    constexpr int dead = 3000;
    for (int i = 0; i < dead; ++i) ASSERT_TRUE(leaveDeadSocket(nodes.path / ("gone" + std::to_string(i) + ".sock")));
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed << readWhole(errors);
    auto said = waitForSaid(": Connection refused (tried again", dead);
    EXPECT_NE(said.find("gone2999.sock: Connection refused"), std::string::npos) << "every one tried";
    EXPECT_LT(testing_support::statusKb(web.pid, "VmHWM"), 200 * 1024) << "kB at the peak";
    EXPECT_LT(web.openFiles(), 64);
    FakeNode seven(nodes.path / "node7.sock");
    EXPECT_TRUE(seven.accepted()) << "a live node among them is shown";
}

// Nodes that end leave their tiles on the wall; a wall's worth and more of
// them never keep a live node off it.
TEST_F(WallNeighbourTest, EndedTilesGiveWayToALiveNode) {
    constexpr int ending = 260;
    std::vector<std::unique_ptr<FakeNode>> nodesThatEnd;
    std::vector<fs::path> names;
    for (int i = 0; i < ending; ++i) {
        names.push_back(nodes.path / ("brief" + std::to_string(i) + ".sock"));
        nodesThatEnd.push_back(std::make_unique<FakeNode>(names.back()));
    }
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    // Each ends as door-web comes, and its socket goes with it.
    for (int left = ending; left > 0;) {
        std::vector<pollfd> fds;
        for (auto& n : nodesThatEnd) fds.push_back({n ? n->listener : -1, POLLIN, 0});
        ASSERT_GT(poll(fds.data(), fds.size(), 30000), 0) << left << " never reached\n" << readWhole(errors);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            ASSERT_TRUE(nodesThatEnd[i]->accepted(0));
            nodesThatEnd[i].reset();
            fs::remove(names[i]);
            --left;
        }
    }
    FakeNode seven(nodes.path / "node7.sock");
    EXPECT_TRUE(seven.accepted()) << readWhole(errors);
}

// Socket names are a neighbour's to choose: on door-web's stderr their
// control bytes are shown, not obeyed.
TEST_F(WallNeighbourTest, SocketNamesReachStderrMadeHarmless) {
    auto name = std::string("node3\x1b]52;c;aGk=\x07\x1b]0;owned\x07\x1b[2J\x9b" "1J.sock");
    ASSERT_TRUE(leaveDeadSocket(nodes.path / name));
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto said = waitForSaid("Connection refused");
    EXPECT_NE(said.find("node3\\x1b]52;c;aGk=\\x07\\x1b]0;owned\\x07\\x1b[2J\\x9b1J.sock: Connection refused"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
}

}  // namespace
