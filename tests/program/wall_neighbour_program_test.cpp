// door-web beside neighbours on a shared machine: what another user or a
// hostile door puts in the nodes folder neither ends door-web, swells it,
// nor leads it anywhere else, and reaches its stderr only made harmless; a
// neighbour's flood of connections, its other loopback address and pages
// beyond the wall's cap cost the sysop nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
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

// A TCP socket on [::1]:port (0 for a free one), listening, or -1 when
// this machine has no IPv6 loopback.
int listenOnIpv6Loopback(int port) {
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 8) == 0) return s;
    close(s);
    return -1;
}

// The status line of a request sent to [::1]:port, or "no connection".
std::string statusOnIpv6(int port, const std::string& request) {
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return "no connection";
    }
    auto answer = answerOn(s, request);
    close(s);
    return statusLineOf(answer);
}

// A browser may take localhost to 127.0.0.1 or to ::1: on loopback the wall
// holds its port on both, and will not start where another program holds
// the other, which would get the sysop's requests.
TEST_F(WallNeighbourTest, TheWallHoldsItsPortOnBothLoopbackAddresses) {
    int probe = listenOnIpv6Loopback(0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 loopback here";
    close(probe);
    {
        DoorWeb web(nodes.path, errors);
        ASSERT_FALSE(web.url.empty()) << web.printed << readWhole(errors);
        auto host = "localhost:" + std::to_string(web.port());
        EXPECT_EQ(statusOnIpv6(web.port(), get(web.port(), "/" + web.token() + "/", "close", host)),
                  "HTTP/1.1 303 See Other")
            << "door-web answers on [::1] too";
    }
    {
        DoorWeb web(nodes.path, errors, DOOR_WEB, {"--listen", "[::1]:0"});
        ASSERT_EQ(web.url.rfind("http://[::1]:", 0), 0u) << web.printed << readWhole(errors);
        EXPECT_EQ(statusOf(web.port(), get(web.port(), "/" + web.token() + "/")), "HTTP/1.1 303 See Other")
            << "and on 127.0.0.1 when it was told [::1]";
    }
    int squatter = -1, port = 0;
    for (int i = 0; i < 20 && squatter < 0; ++i) squatter = listenOnIpv6Loopback(port = testing_support::freeLoopbackPort());
    ASSERT_GE(squatter, 0);
    auto said = testing_support::shell("timeout 20 " + std::string(DOOR_WEB) + " --nodes " + nodes.path.string() +
                                       " --listen 127.0.0.1:" + std::to_string(port) + " 2>&1; echo exit $?");
    close(squatter);
    EXPECT_EQ(said, "door-web: cannot listen on [::1]:" + std::to_string(port) +
                        " as well: Address already in use: another program holds the wall's port on the other "
                        "loopback address, where a browser may go for localhost\nexit 2\n");
}

// The sysop's request through a relay (an ssh -L tunnel) whose bytes come
// `late` after its connection, on a connection of its own; the answer's
// status line, "" when the connection was dropped first.
std::string throughARelay(int port, const std::string& request, std::chrono::milliseconds late) {
    int s = testing_support::dialLoopback(port);
    std::this_thread::sleep_for(late);
    auto answer = answerOn(s, request);
    close(s);
    return statusLineOf(answer);
}

// Another user floods door-web with connections from one process while
// the sysop's page comes through a relay that is 50 ms late with every
// request: the flood sends away only its own connections.
TEST_F(WallNeighbourTest, AFloodFromANeighbourLeavesTheSysopsLateRequestsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto port = web.port();
    auto cookie = web.cookie();
    ASSERT_FALSE(cookie.empty());
    pid_t flood = fork();
    if (flood == 0) {
        rlimit files{4096, 4096};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
        // A few thousand connections a second, made without waiting for
        // any, half of them saying a little; the oldest closed for new ones.
        sockaddr_in wall{};
        wall.sin_family = AF_INET;
        wall.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        wall.sin_port = htons(static_cast<std::uint16_t>(port));
        std::deque<int> held;
        for (std::size_t n = 0;; ++n) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c >= 0 && (connect(c, reinterpret_cast<sockaddr*>(&wall), sizeof wall) == 0 || errno == EINPROGRESS))
                held.push_back(c);
            else if (c >= 0)
                close(c);
            if (held.size() > 500 || (c < 0 && !held.empty())) {
                if (n % 2) (void)!write(held.front(), "GET / HTTP/1.1\r\n", 16);
                close(held.front());
                held.pop_front();
            }
            usleep(200);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is under way
    constexpr auto late = std::chrono::milliseconds(50);
    for (auto path : {"/wall/", "/wall/wall.css", "/wall/wall.js"})
        EXPECT_EQ(throughARelay(port, get(port, path, "close", "", cookie), late), "HTTP/1.1 200 OK") << path;
    EXPECT_EQ(throughARelay(port, upgrade(port, "/wall/ws", "", cookie), late), "HTTP/1.1 101 Switching Protocols");
    kill(flood, SIGKILL);
    waitpid(flood, nullptr, 0);
    EXPECT_TRUE(web.running());
}

// Of the connections that have shown no way in, silent ones go first: a
// request that has begun to come stays while idle connections pile up,
// and is let in as soon as its cookie line does.
TEST_F(WallNeighbourTest, SilentConnectionsGoBeforeARequestUnderWay) {
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto port = web.port();
    auto cookie = web.cookie();
    int sysop = testing_support::dialLoopback(port);
    std::string begun = "GET /wall/ HTTP/1.1\r\n";
    ASSERT_EQ(write(sysop, begun.data(), begun.size()), static_cast<ssize_t>(begun.size()));
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(testing_support::dialLoopback(port));
    auto rest = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(statusLineOf(answerOn(sysop, rest)), "HTTP/1.1 200 OK");
    close(sysop);

    // Let in by its cookie line, a request whose end is slow to come is
    // no longer among those sent away.
    sysop = testing_support::dialLoopback(port);
    auto head = "GET /wall/ HTTP/1.1\r\nCookie: " + cookie + "\r\n";
    ASSERT_EQ(write(sysop, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // door-web reads it
    for (int i = 0; i < 100; ++i) {
        int c = testing_support::dialLoopback(port);
        (void)!write(c, "G", 1);
        idle.push_back(c);
    }
    EXPECT_EQ(statusLineOf(answerOn(sysop, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")), "HTTP/1.1 200 OK");
    close(sysop);
    for (int c : idle) close(c);
}

// Pages beyond those the wall takes hear why in a close frame and are let
// go at once, not after a close handshake they may never finish.
TEST_F(WallNeighbourTest, APageBeyondTheWallsCapIsLetGoAtOnce) {
    DoorWeb web(nodes.path, errors);
    ASSERT_FALSE(web.url.empty()) << web.printed;
    auto port = web.port();
    auto cookie = web.cookie();
    std::vector<int> pages;
    auto openPage = [&] {
        int s = testing_support::dialLoopback(port);
        auto answer = answerOn(s, upgrade(port, "/wall/ws", "", cookie));
        EXPECT_EQ(statusLineOf(answer), "HTTP/1.1 101 Switching Protocols");
        return s;
    };
    for (int i = 0; i < 32; ++i) pages.push_back(openPage());
    for (int i = 0; i < 3; ++i) {
        int extra = openPage();
        std::string frame;
        char buf[256];
        pollfd p{extra, POLLIN, 0};
        bool ended = false;
        while (!ended && poll(&p, 1, 10000) == 1) {
            auto n = read(extra, buf, sizeof buf);
            ended = n <= 0;
            if (n > 0) frame.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(ended) << "let go without waiting for the page's close";
        EXPECT_EQ(frame, std::string("\x88\x15\x03\xf5") + "too many pages open") << "the close frame, 1013";
        close(extra);
    }
    EXPECT_LT(web.openFiles(), 64);
    for (int s : pages) close(s);
}

}  // namespace
