#include "node_socket/view_server.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "node_socket/view_protocol.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

class ViewServerTest : public testing_support::FreshMachine {
protected:
    testing_support::TempFolder folder;
    std::string path = (folder.path / "node1.sock").string();
    node_socket::ViewServer server;
    pc::Nanos now = 0;

    int connectViewer() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // The door's next look at its viewers, a check interval later.
    void step() {
        now += 10'000'000;
        server.advance(now);
    }
    // Time enough for news that one viewer's frame makes for the others.
    void settle() {
        step();
        step();
    }
    // The types and payloads of the frames sent so far, screens as "S",
    // the hello and role frames with the role ("H1", "R0"); whether the
    // status line is shown ("T1") only when `status` asks for it.
    std::string frames(int fd, bool status = false) {
        std::string in, seen;
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) in.append(buf, static_cast<std::size_t>(n));
        while (auto f = node_socket::takeFrame(in)) {
            auto type = static_cast<char>(f->type);
            if (type == 'T' && !status) continue;
            seen += type;
            if (type == 'T' && f->payload.size() == 1) seen += std::to_string(f->payload[0]);
            if (type == 'W' || type == 'O') seen += "(" + f->payload + ")";
            if (type == 'H' && f->payload.size() == 2) seen += std::to_string(f->payload[1]);
            if (type == 'R' && f->payload.size() == 1) seen += std::to_string(f->payload[0]);
        }
        return seen;
    }
    static void tell(int fd, char type, const std::string& payload = "") {
        auto f = node_socket::encodeFrame(static_cast<node_socket::FrameType>(type), payload);
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    static void key(int fd, char c) { tell(fd, 'K', std::string{c, '\0'}); }
    // The keys the door has been given, as characters.
    static std::string keysTaken() {
        std::string keys;
        while (pc::peekKey()) keys += static_cast<char>(pc::takeKey() & 0xFF);
        return keys;
    }
    std::string me() const {
        return "process " + std::to_string(getpid()) + " of " + getpwuid(geteuid())->pw_name;
    }
};

TEST_F(ViewServerTest, ViewersLearnTheWaitingLineAndWhoHoldsTheKeys) {
    std::string error;
    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    pc::setLineWaiting("DOOR_COM2");
    int first = connectViewer();
    step();
    EXPECT_EQ(frames(first), "H1W(DOOR_COM2)S");
    int second = connectViewer();
    step();
    EXPECT_EQ(frames(second), "H0O(" + me() + ")W(DOOR_COM2)S");
    pc::setLineWaiting("");
    step();
    EXPECT_EQ(frames(first), "W()");
    EXPECT_EQ(frames(second), "W()");
    close(first);
    step();  // finds the holder gone
    step();  // tells the next one
    EXPECT_EQ(frames(second), "R1") << "the keys handed on";
    close(second);
}

TEST_F(ViewServerTest, TheKeysPassOverAViewerThatLetGoToTheNextThatWantsThem) {
    std::string error;
    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    int first = connectViewer(), second = connectViewer(), third = connectViewer();
    step();
    EXPECT_EQ(frames(first), "H1S");
    EXPECT_EQ(frames(second), "H0O(" + me() + ")S");
    EXPECT_EQ(frames(third), "H0O(" + me() + ")S");
    tell(second, 'L');
    settle();
    EXPECT_EQ(frames(second), "R0") << "a watcher that lets go is answered";
    tell(first, 'L');
    settle();
    EXPECT_EQ(frames(first), "R0O(" + me() + ")");
    EXPECT_EQ(frames(second), "O(" + me() + ")");
    EXPECT_EQ(frames(third), "R1") << "the second let go: the keys go past it";
    key(first, 'x');
    key(third, 'y');
    settle();
    EXPECT_EQ(keysTaken(), "y") << "only the holder's keys are taken";

    close(third);
    settle();
    EXPECT_EQ(frames(first), "O()") << "nobody wants the keys: nobody holds them";
    EXPECT_EQ(frames(second), "O()");
    key(first, 'x');
    settle();
    EXPECT_EQ(keysTaken(), "");
    int fourth = connectViewer();
    settle();
    EXPECT_EQ(frames(fourth), "H1S") << "a viewer that comes to a free keyboard takes it";
    EXPECT_EQ(frames(first), "O(" + me() + ")");
    close(first);
    close(second);
    close(fourth);
}

TEST_F(ViewServerTest, AskingTakesTheKeysWhenNobodyHoldsThemOrOnceTheHolderIsDone) {
    std::string error;
    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    int first = connectViewer(), second = connectViewer();
    settle();
    EXPECT_EQ(frames(first), "H1S");
    EXPECT_EQ(frames(second), "H0O(" + me() + ")S");
    tell(second, 'L');
    settle();
    tell(first, 'L');
    settle();
    EXPECT_EQ(frames(first), "R0O()");
    EXPECT_EQ(frames(second), "R0O()");

    tell(second, 'A');
    settle();
    EXPECT_EQ(frames(second), "R1") << "nobody held the keys";
    EXPECT_EQ(frames(first), "O(" + me() + ")");
    tell(first, 'A');
    key(first, 'x');
    key(second, 'y');
    settle();
    EXPECT_EQ(frames(first), "R0") << "the second holds the keys";
    EXPECT_EQ(keysTaken(), "y");

    tell(second, 'L');
    settle();
    EXPECT_EQ(frames(first), "R1") << "it asked: the keys come to it";
    EXPECT_EQ(frames(second), "R0O(" + me() + ")");
    key(first, 'z');
    settle();
    EXPECT_EQ(keysTaken(), "z");
    close(first);
    close(second);
}

// A viewer reads who is on from rows 1 and 2 only while the door says they
// hold the status line; the news comes before the screen it is true for.
TEST_F(ViewServerTest, ScreensComeWithWhetherTheStatusLineIsShown) {
    std::string error;
    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    pc::noteStatusLine(true);
    int viewer = connectViewer();
    step();
    EXPECT_EQ(frames(viewer, true), "H1T1S");
    pc::noteStatusLine(false);
    step();
    EXPECT_EQ(frames(viewer, true), "T0");
    server.close("normal");
    EXPECT_EQ(frames(viewer, true), "T0SE");
    close(viewer);
}

int listeningSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
}

// A socket left by a door that was killed: nothing listens on it.
void deadSocket(const std::string& path) { close(listeningSocket(path)); }

std::string userName(uid_t uid) { return getpwuid(uid)->pw_name + (" (uid " + std::to_string(uid) + ")"); }

constexpr uid_t nobody = 65534;

// What stands at the socket's path before the door, what the door makes of
// it, and whether it is still there after.
struct SquatCase {
    const char* name;
    bool otherUser;  // the thing is nobody's (needs root)
    bool live;       // a process listens on it
    std::function<void(const std::string& path)> make;
    int code;
    std::string said;  // "PID" stands for the listening process
};

void PrintTo(const SquatCase& c, std::ostream* os) { *os << c.name; }

class SocketPathTest : public testing_support::FreshMachine, public testing::WithParamInterface<SquatCase> {};

TEST_P(SocketPathTest, OnlyADeadSocketOfItsOwnUserIsReplaced) {
    auto& c = GetParam();
    if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing_support::TempFolder folder;
    std::filesystem::permissions(folder.path, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    auto path = (folder.path / "node1.sock").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t maker = fork();
    if (maker == 0) {
        if (c.otherUser && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(1);
        c.make(path);
        int fd = c.live ? listeningSocket(path) : -1;
        if (write(ready[1], "r", 1) != 1) _exit(1);
        if (fd >= 0) pause();
        _exit(0);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    close(ready[1]);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    node_socket::ViewServer server;
    std::string error;
    int code = server.listenAt(path, error);
    auto said = c.said;
    for (auto [from, to] : {std::pair<std::string, std::string>{"PATH", path}, {"PID", std::to_string(maker)},
                            {"ME", userName(geteuid())}, {"NOBODY", c.otherUser ? userName(nobody) : ""}})
        for (auto at = said.find(from); at != std::string::npos; at = said.find(from)) said.replace(at, from.size(), to);
    EXPECT_EQ(code, c.code) << error;
    EXPECT_EQ(error, said);
    struct stat after {};
    bool there = lstat(path.c_str(), &after) == 0;
    if (c.code == 0) {
        EXPECT_TRUE(there && S_ISSOCK(after.st_mode)) << "the door's own socket";
        int viewer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(viewer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "listening";
        close(viewer);
    } else {
        EXPECT_TRUE(there && after.st_ino == before.st_ino) << "left as it was";
    }
    kill(maker, SIGKILL);
    waitpid(maker, nullptr, 0);
}

const std::string notOurs = "; the door replaces only a socket of its own user, ME, that nothing answers on: have it "
                            "removed, or give DOOR_CONSOLE=socket: a path in a folder only the door's user can write";

INSTANTIATE_TEST_SUITE_P(
    Squatted, SocketPathTest,
    testing::Values(
        SquatCase{"OwnDeadSocket", false, false, deadSocket, 0, ""},
        SquatCase{"OwnLiveSocket", false, true, [](auto&) {}, EX_TEMPFAIL,
                  "PATH: another door already serves its screen there (process PID of root), a second door on this "
                  "node: end that door first, or give this one a socket of its own"},
        SquatCase{"OwnFile", false, false, [](auto& p) { testing_support::writeWhole(p, "x"); }, EX_UNAVAILABLE,
                  "PATH: a file of ME is there" + notOurs},
        SquatCase{"OwnLinkToADeadSocket", false, false,
                  [](auto& p) {
                      deadSocket(p + ".real");
                      symlink((p + ".real").c_str(), p.c_str());
                  },
                  EX_UNAVAILABLE, "PATH: a symbolic link of ME is there" + notOurs},
        SquatCase{"AnotherUsersDeadSocket", true, false, deadSocket, EX_UNAVAILABLE,
                  "PATH: a socket of NOBODY is there, and nothing answers on it" + notOurs},
        SquatCase{"AnotherUsersLiveSocket", true, true, [](auto&) {}, EX_UNAVAILABLE,
                  "PATH: a socket of NOBODY is there, served by process PID of nobody" + notOurs}),
    [](auto& i) { return std::string(i.param.name); });

// Whoever may rename entries on the socket's way swaps its folder for a link
// to another folder, or puts a file in the socket's place: the end removes
// the door's own socket, in the folder it made it in, and nothing else.
TEST_F(ViewServerTest, TheEndRemovesOnlyTheSocketItBound) {
    namespace fs = std::filesystem;
    auto sockets = folder.path / "sockets", moved = folder.path / "moved", elsewhere = folder.path / "elsewhere";
    fs::create_directories(sockets);
    fs::create_directories(elsewhere);
    testing_support::writeWhole(elsewhere / "node1.sock", "a file of root's");
    node_socket::ViewServer swapped;
    std::string error;
    ASSERT_EQ(swapped.listenAt((sockets / "node1.sock").string(), error), 0) << error;
    fs::rename(sockets, moved);
    fs::create_directory_symlink(elsewhere, sockets);
    swapped.close("");
    EXPECT_TRUE(fs::exists(elsewhere / "node1.sock")) << "not followed through the link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(moved / "node1.sock"))) << "removed where it was made";

    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    fs::remove(path);
    testing_support::writeWhole(path, "put in its place");
    server.close("");
    EXPECT_EQ(testing_support::readWhole(path), "put in its place");
}

// The door's socket renamed away and another bound at its path (a second
// door on the node, started once the name was free): the end leaves that
// one where it is, and the one it moved away too.
TEST_F(ViewServerTest, TheEndLeavesASocketBoundInItsPlace) {
    std::string error;
    ASSERT_EQ(server.listenAt(path, error), 0) << error;
    std::filesystem::rename(path, path + ".old");
    int other = listeningSocket(path);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    server.close("");
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << "the other socket stays";
    EXPECT_EQ(after.st_ino, before.st_ino);
    int viewer = connectViewer();  // and still reaches the one who bound it
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".old")));
    close(viewer);
    close(other);
}

}  // namespace
