// door-view attached to a headless door over its Unix socket, in tmux.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "node_socket/view_protocol.h"
#include "tests/support/host_tools.h"
#include "tests/support/pasted_text.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

using node_socket::encodeFrame;
using node_socket::FrameType;

using testing_support::SampleBbs;
using testing_support::shell;

// Runs the door without a terminal of its own and attaches door-view to its socket from tmux
// windows. bbs.run() calls the test's function while the door is running, so viewers are opened
// and keys sent in there, and the function has to bring the door to its end, mostly with a Space
// at the pause. The exit code and the output are checked after run() returns.
class ViewerProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    std::string socketPath;
    // One name for the whole process is enough, as its tests run one after the other and
    // TearDown() kills the server each time.
    std::string server = "door-view-test-" + std::to_string(getpid());

    void SetUp() override {
        socketPath = (bbs.root.path / "node1.sock").string();
        bbs.setUser("statusLineOn", "1");
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
        // The path lies in this BBS's own temporary folder, so doors of other test processes do
        // not meet there.
        bbs.env["DOOR_CONSOLE"] = "socket:" + socketPath;
    }
    void TearDown() override { shell("tmux -L " + server + " kill-server 2>/dev/null"); }

    // A viewer in its own tmux window; `name` is the window's name.
    void view(const std::string& name, int rows = 26) {
        // The sleep keeps the window open after door-view has ended, so that its last message can
        // be read. The command is put between single quotes below and must not contain one itself.
        auto cmd = std::string(DOOR_VIEW) + " " + socketPath + "; sleep 30";
        // Without a server, or with one that has no session, the first viewer makes the session;
        // later viewers get a window in it. `rows` therefore counts for the first viewer only. 26
        // rows are the door's 25 and one for door-view.
        bool first = shell("tmux -L " + server + " has-session 2>&1").find("no server") != std::string::npos ||
                     shell("tmux -L " + server + " list-sessions 2>/dev/null").empty();
        if (first)
            shell("tmux -L " + server + " -f /dev/null new-session -d -x 80 -y " + std::to_string(rows) + " -n " +
                  name + " '" + cmd + "'");
        else
            shell("tmux -L " + server + " new-window -d -n " + name + " '" + cmd + "'");
    }
    std::string screen(const std::string& name) { return shell("tmux -L " + server + " capture-pane -p -t " + name); }
    // The viewer's own row below the door's 25.
    std::string statusRow(const std::string& name) {
        auto s = screen(name);
        std::size_t at = 0;
        // Steps over 25 newlines to reach row 26.
        for (int i = 0; i < 25 && at != std::string::npos; ++i) at = s.find('\n', at) + 1;
        return s.substr(at, s.find('\n', at) - at);
    }
    // door-view's process in a window (a child of the window's shell).
    std::string viewerPid(const std::string& name) {
        auto pane = shell("tmux -L " + server + " display -p -t " + name + " '#{pane_pid}'");
        // The name limits the match to door-view, so the shell's later sleep is not taken for it.
        auto pid = shell("pgrep -P " + std::to_string(std::stoi(pane)) + " door-view");
        return pid.substr(0, pid.find('\n'));
    }
    bool waitFor(const std::string& name, const std::string& text) {
        // Six seconds at least: 300 looks with 20 ms between them.
        for (int i = 0; i < 300; ++i) {
            if (screen(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The test plays the door: a socket listening at the door's path, or -1.
    int playTheDoor() {
        // The path must be free, since bind() fails on an existing file: a test that plays the
        // door twice removes the socket first. The caller owns the descriptor returned and closes
        // it.
        int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0) return l;
        close(l);
        return -1;
    }
    void waitForSocket() {
        // Waits three seconds at most and reports nothing. If the socket does not come, the steps
        // after it fail.
        for (int i = 0; i < 300 && !std::filesystem::exists(socketPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(ViewerProgramTest, ViewersWatchAndTheFirstTypes) {
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        waitForSocket();
        struct stat st {};
        ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
        // The mask takes off the file type, so that just the permission bits are compared.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "for the door's own user only";
        view("first");
        ASSERT_TRUE(waitFor("first", "Space to Resume")) << screen("first");
        EXPECT_NE(screen("first").find("ZAL-STATUS-DOOR V1.0 BETA"), std::string::npos);
        EXPECT_EQ(screen("first").substr(0, 10), "Joe Caller") << "the status line too";
        EXPECT_EQ(statusRow("first"), "This viewer holds the sysop's keys. Ctrl-] detaches.");
        view("second");
        ASSERT_TRUE(waitFor("second", "Space to Resume"));
        EXPECT_EQ(statusRow("second"),
                  "Watching only: your keys are not taken; process " + viewerPid("first") + " of " +
                      getpwuid(geteuid())->pw_name + " holds them.");
        // Space would end the pause and Alt-S would turn on flag S, so either key getting through
        // would show on the first viewer's screen.
        shell("tmux -L " + server + " send-keys -t second Space M-s");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_NE(screen("first").find("Space to Resume"), std::string::npos) << "a watcher cannot type";
        EXPECT_NE(screen("first").find("Flags:[Ascqf-]"), std::string::npos);
        // Killing the viewer with the keyboard leaves the door running and
        // hands the keys on.
        shell("tmux -L " + server + " kill-window -t first");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Signal 0 is not delivered; kill() then only tells whether the process exists.
        EXPECT_EQ(kill(pid, 0), 0) << "the door goes on";
        EXPECT_TRUE(waitFor("second", "This viewer holds the sysop's keys.")) << "the keys handed on";
        // The same key that was ignored above now ends the pause, which shows that the keys really
        // were handed on and not just the message changed.
        shell("tmux -L " + server + " send-keys -t second Space");
        EXPECT_TRUE(waitFor("second", "the door has ended: normal")) << screen("second");
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(socketPath)) << "the socket is gone after the door";
}

TEST_F(ViewerProgramTest, DetachingLeavesTheCallAlone) {
    auto r = bbs.run({"1"}, -1, [&](int) {
        waitForSocket();
        view("v");
        ASSERT_TRUE(waitFor("v", "Space to Resume"));
        // Ctrl-] is for door-view itself and is not passed to the door, whose pause goes on.
        shell("tmux -L " + server + " send-keys -t v C-]");
        EXPECT_TRUE(waitFor("v", "detached; the door goes on"));
        view("again");
        ASSERT_TRUE(waitFor("again", "Space to Resume"));
        // The second viewer's Space works because the first gave up the keys when it detached.
        shell("tmux -L " + server + " send-keys -t again Space");
    });
    EXPECT_EQ(r.exitCode, 0);
}

// A second door on the node: refused, naming the first, with the exit code
// for a node that is busy.
TEST_F(ViewerProgramTest, PathInUseByALiveDoorIsRefused) {
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        waitForSocket();
        // The second door has a BBS folder of its own and shares just the socket path. It runs
        // from start to end inside this function, while the first door is at its pause.
        SampleBbs other;
        other.writeFiles();
        other.env["DOOR_CONSOLE"] = "socket:" + socketPath;
        auto second = other.run();
        EXPECT_EQ(second.exitCode, 75) << "EX_TEMPFAIL";
        EXPECT_NE(second.err.find("DOOR_CONSOLE: " + socketPath + ": another door already serves its screen there "
                                  "(process " + std::to_string(pid) + " of " + getpwuid(geteuid())->pw_name +
                                  "), a second door on this node"),
                  std::string::npos)
            << second.err;
        // The refused door must not have removed or replaced the first one's socket, so a viewer
        // still gets in by the same path.
        view("v");
        ASSERT_TRUE(waitFor("v", "Space to Resume"));
        shell("tmux -L " + server + " send-keys -t v Space");
    });
    EXPECT_EQ(r.exitCode, 0);
}

// A resized terminal is drawn again at once, not at the door's next change:
// the screen stands still at the pause prompt (no status line, no clock).
TEST_F(ViewerProgramTest, AResizedTerminalIsDrawnAgainAtOnce) {
    bbs.setUser("statusLineOn", "0");
    bbs.writeFiles();
    auto r = bbs.run({"1"}, -1, [&](int) {
        waitForSocket();
        // One row less than the door's screen needs, so door-view shows the size message instead.
        view("v", 24);
        ASSERT_TRUE(waitFor("v", "the local screen needs 80x25")) << screen("v");
        // 26 rows have room for the screen and the viewer's own row. Nothing changes at the door,
        // so the new picture can only come from the resize.
        shell("tmux -L " + server + " resize-window -t v -x 80 -y 26");
        EXPECT_TRUE(waitFor("v", "This viewer holds the sysop's keys.")) << screen("v");
        EXPECT_EQ(screen("v").find("needs 80x25"), std::string::npos) << screen("v");
        shell("tmux -L " + server + " send-keys -t v Space");
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(ViewerProgramTest, AViewerThatNeverReadsDoesNotSlowTheDoor) {
    bbs.setUser("localMode", "0");
    // About four seconds of screen at 9600 bit/s: far more screens than the
    // socket holds for a viewer that never reads.
    bbs.setUser("baudRate", "9600");
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    // The caller's line is the door's standard output here, and r.out below is what the caller
    // got.
    bbs.env["DOOR_COM2"] = "stdio";
    int stuck = -1;
    auto start = std::chrono::steady_clock::now();
    auto r = bbs.run({"1"}, -1, [&](int) {
        waitForSocket();
        stuck = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
        // Connects and never reads or sends. The socket stays open until run() has returned, so
        // the door has this viewer for its whole run.
        connect(stuck, reinterpret_cast<sockaddr*>(&a), sizeof a);
    });
    auto took = std::chrono::steady_clock::now() - start;
    if (stuck >= 0) close(stuck);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("status door by the ZAL team"), std::string::npos) << "the caller got the whole screen";
    // Twice the time the line itself needs. A door that waited for the stuck viewer would go past
    // it.
    EXPECT_LT(took, std::chrono::seconds(8));
}

// Keys pasted into door-view wait on the door's side for room in the BIOS
// buffer and reach the caller whole.
TEST_F(ViewerProgramTest, APasteIntoTheChatReachesTheCallerWhole) {
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int pair[2];
    // pair[1] is handed to run() and is descriptor 3 in the door; the test keeps pair[0] and plays
    // the caller on it.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto pasteFile = (bbs.root.path / "paste.txt").string();
    testing_support::writeWhole(pasteFile, testing_support::pastedFile());
    // The caller reads all the while, as a caller does.
    std::string received;
    std::thread caller([&] { received = testing_support::readToEnd(pair[0]); });
    auto r = bbs.run({"1"}, pair[1], [&](int) {
        waitForSocket();
        view("v");
        ASSERT_TRUE(waitFor("v", "Space to Resume")) << screen("v");
        shell("tmux -L " + server + " send-keys -t v F1");
        ASSERT_TRUE(waitFor("v", "This is Sysop, How can I help you?"));
        shell("tmux -L " + server + " load-buffer -b paste " + pasteFile + " \\; paste-buffer -d -b paste -t v");
        EXPECT_TRUE(waitFor("v", testing_support::pastedLines().back())) << screen("v");
        shell("tmux -L " + server + " send-keys -t v Escape");
        EXPECT_TRUE(waitFor("v", "Ending Chat."));
        shell("tmux -L " + server + " send-keys -t v Space");
    });
    // `received` belongs to the thread until this join, which can only return once the door's end
    // of the pair is closed.
    caller.join();
    close(pair[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing_support::linesReceived(received), 10) << received;
}

// The user and group number that Linux systems commonly give to nobody.
constexpr uid_t nobody = 65534;

// Runs `body` in a child process as the unprivileged user nobody.
template <class F>
pid_t asNobody(F body) {
    // Returns the child's process id to the test, which must wait for the child, and kill it first
    // if `body` does not end by itself.
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: after setuid() the process no longer has the right to change it. A
        // failure ends the child, so that `body` never runs as root.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        body();
        // _exit() skips the exit handlers and the stdio buffers copied from the parent, which
        // would otherwise run or be written twice.
        _exit(0);
    }
    return pid;
}

// A door's last words, how it ended or why it refused the viewer, reach the
// sysop's terminal after door-view has given it back: their control bytes
// (a title, the clipboard, a status request the terminal would answer) are
// shown, not obeyed.
TEST_F(ViewerProgramTest, TheDoorsLastWordsReachTheTerminalMadeHarmless) {
    // The literal is split before 2J because a hex escape takes all the digits that follow: \x9b2
    // would be read as one character. 9b is the one-byte form of ESC [.
    const std::string evil = "normal\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1bP$q m\x1b\\\x1b[21t\x9b" "2J";
    // Each control byte becomes \x and two hex digits, while printable characters stay as they
    // are. A backslash is not doubled, so ESC and a backslash come out as \x1b\.
    const std::string shown = "normal\\x1b]0;owned\\x07\\x1b]52;c;aGk=\\x07\\x1bP$q m\\x1b\\\\x1b[21t\\x9b2J";
    struct Case {
        const char* name;
        FrameType type;
        std::string says;
    };
    for (auto c : {Case{"end", FrameType::end, "door-view: the door has ended: "},
                   Case{"refused", FrameType::refused, "door-view: the door refused this viewer: "}}) {
        SCOPED_TRACE(c.name);
        // The first round leaves its socket file behind, and bind() would fail on it.
        std::filesystem::remove(socketPath);
        int l = playTheDoor();
        ASSERT_GE(l, 0);
        view(c.name);
        int door = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(door, 0);
        // The door greets the viewer first and then sends its closing words in the same write.
        auto frames = encodeFrame(FrameType::hello, std::string{1, 1}) + encodeFrame(c.type, evil);
        ASSERT_EQ(write(door, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
        // Closing at once loses nothing: what is already in a Unix socket can still be read at the
        // other end.
        close(door);
        close(l);
        ASSERT_TRUE(waitFor(c.name, c.says)) << screen(c.name);
        auto joined = shell("tmux -L " + server + " capture-pane -p -J -t " + c.name);  // the line unwrapped
        EXPECT_NE(joined.find(c.says + shown), std::string::npos) << joined;
        // The first sequence in `evil` sets the title, so a terminal that obeyed it would report
        // "owned" here.
        EXPECT_NE(shell("tmux -L " + server + " display -p -t " + c.name + " '#{pane_title}'"), "owned\n");
    }
}

// Another local user puts a socket where the sysop expects the door's, draws
// a screen and waits for the sysop's keys.
TEST(DoorViewTest, RefusesADoorOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing_support::TempFolder folder;
    // Opened to all because the child, as nobody, has to create its socket in this folder.
    std::filesystem::permissions(folder.path, std::filesystem::perms::all);
    auto path = (folder.path / "node1.sock").string();
    // The child reports twice: an L once it listens, then one byte with the number of bytes the
    // viewer sent.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t fake = asNobody([&] {
        int l = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) _exit(1);
        // With the file open to everyone, a refusal can only be about who serves the socket.
        chmod(path.c_str(), 0666);
        if (write(report[1], "L", 1) != 1) _exit(1);
        int c = accept(l, nullptr, nullptr);
        // The greeting of a working door written out by hand, with the same two body bytes 1, 1
        // that the test above gives encodeFrame(). The viewer must refuse although the greeting is
        // in order.
        std::string hello = {'H', 2, 0, 1, 1};
        if (send(c, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) _exit(1);
        // Whatever the viewer sends back: none of it may come.
        auto got = testing_support::readToEnd(c);
        // Limited to 100 so that the count fits into a char. Without it, 256 bytes would be
        // reported as 0, the very value the test hopes for.
        char n = static_cast<char>(std::min<std::size_t>(got.size(), 100));
        if (write(report[1], &n, 1) != 1) _exit(1);
    });
    // With the parent's copy closed, read() returns 0 if the child dies early, and the test fails
    // instead of hanging.
    close(report[1]);
    char listening = 0;
    ASSERT_EQ(read(report[0], &listening, 1), 1);
    // timeout ends a viewer that hangs, and the echo puts the exit code into the text, as shell()
    // returns nothing but output.
    auto out = shell("timeout 10 " + std::string(DOOR_VIEW) + " " + path + " </dev/null 2>&1; echo exit $?");
    // Starts at -1 so that a report that never came is not taken for "nothing received".
    char received = -1;
    EXPECT_EQ(read(report[0], &received, 1), 1);
    close(report[0]);
    waitpid(fake, nullptr, 0);
    EXPECT_NE(out.find("refused: " + path + " is served by nobody (uid 65534), not by you or root; it may not be a "
                       "door, and it gets nothing from this terminal (door-view --user nobody attaches to that user's "
                       "doors)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    EXPECT_EQ(received, 0) << "the other user's socket got nothing";
}

// root's door-view for the doors the BBS user runs: `--user NAME` trusts
// that one user as well, and nobody else.
TEST(DoorViewTest, TrustsTheUserItIsToldOfAndNoOther) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing_support::TempFolder folder;
    std::filesystem::permissions(folder.path, std::filesystem::perms::all);
    auto path = (folder.path / "node1.sock").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t door = asNobody([&] {
        int l = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0) _exit(1);
        chmod(path.c_str(), 0666);
        if (write(ready[1], "L", 1) != 1) _exit(1);
        // Serves one viewer after another, since view() below connects more than once. The loop
        // has no end of its own, which is why the test kills the child.
        for (int c; (c = accept(l, nullptr, nullptr)) >= 0; close(c)) {
            std::string hello = {'H', 2, 0, 1, 1};
            send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
    });
    close(ready[1]);
    char listening = 0;
    ASSERT_EQ(read(ready[0], &listening, 1), 1);
    auto view = [&](const std::string& user) {
        return shell("timeout 10 " + std::string(DOOR_VIEW) + " --user " + user + " " + path +
                     " </dev/null 2>&1; echo exit $?");
    };
    // Input comes from /dev/null, so a viewer that accepts the door stops at the next hurdle, the
    // missing terminal. Code 2 tells this apart from the refusal's code 1.
    EXPECT_EQ(view("nobody"), "door-view: needs a terminal\nexit 2\n") << "trusted: it goes on to draw";
    // daemon is a real user but not the one serving the socket, so naming just anybody does not
    // open the way.
    auto other = view("daemon");
    EXPECT_NE(other.find("refused: " + path + " is served by nobody (uid 65534), not by you, daemon or root"),
              std::string::npos)
        << other;
    EXPECT_NE(other.find("exit 1"), std::string::npos) << other;
    // An unknown name is an error in the command line and gives code 2, not a refusal.
    EXPECT_EQ(view("no-such-user-here"), "door-view: --user no-such-user-here: no such user\nexit 2\n");
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
    close(ready[0]);
}

// A door's socket opened to everyone by mistake still serves only its user.
TEST_F(ViewerProgramTest, TheDoorRefusesAViewerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::filesystem::permissions(bbs.root.path, std::filesystem::perms::all);
    auto r = bbs.run({"1"}, -1, [&](int) {
        waitForSocket();
        // The door makes its socket with mode 0600, which would stop the other user at the file.
        // Opened up, the connection succeeds and the door itself has to refuse it.
        chmod(socketPath.c_str(), 0666);
        auto cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(DOOR_VIEW) + " " +
                   socketPath + "; sleep 30";
        // Started by hand because view() runs door-view as the current user. view("sysop")
        // afterwards finds this server and adds a window to it.
        shell("tmux -L " + server + " -f /dev/null new-session -d -x 80 -y 25 -n nobody '" + cmd + "'");
        EXPECT_TRUE(waitFor("nobody", "the door refused this viewer: this door serves only viewers"))
            << screen("nobody");
        // The refused viewer must not have taken the keys: the sysop's own viewer still ends the
        // pause.
        view("sysop");
        ASSERT_TRUE(waitFor("sysop", "Space to Resume"));
        shell("tmux -L " + server + " send-keys -t sysop Space");
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("refused a viewer running as uid 65534"), std::string::npos) << r.err;
}

// `by` is the party the warning names and matters just where `warned` is true.
struct FolderCase {
    const char* name;
    std::filesystem::perms mode;
    bool warned;
    std::string by = "others";
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SocketFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(SocketFolderTest, WarnsWhenOthersMayReplaceTheSocket) {
    SampleBbs bbs;
    bbs.writeFiles();
    auto folder = bbs.root.path / "sockets";
    std::filesystem::create_directory(folder);
    // Set after the folder is made, so the process's umask takes nothing away from the mode.
    std::filesystem::permissions(folder, GetParam().mode);
    bbs.env["DOOR_CONSOLE"] = "socket:" + (folder / "node1.sock").string();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool warned = r.err.find("DOOR_CONSOLE: warning: " + folder.string() + " is writable by " + GetParam().by +
                             " without the sticky bit") != std::string::npos;
    // Compares both ways: a missing warning fails, and so does one about a folder that gives no
    // cause for it.
    EXPECT_EQ(warned, GetParam().warned) << r.err;
}

using std::filesystem::perms;
// In a folder with the sticky bit, an entry can be renamed or removed only by its owner, the
// folder's owner or root. So 0777 is warned of and 1777 is not, and the same goes for a folder
// open to its group.
INSTANTIATE_TEST_SUITE_P(Folders, SocketFolderTest,
                         testing::Values(FolderCase{"OwnerOnly", perms::owner_all, false},
                                         FolderCase{"WritableByAll", perms::all, true},
                                         FolderCase{"WritableByAllSticky", perms::all | perms::sticky_bit, false},
                                         FolderCase{"WritableByGroup", perms::owner_all | perms::group_all, true,
                                                    "its group"},
                                         FolderCase{"WritableByGroupSticky",
                                                    perms::owner_all | perms::group_all | perms::sticky_bit, false}),
                         [](auto& i) { return std::string(i.param.name); });

// The owner of a folder may rename what is in it, sticky bit or not: a
// folder of another user on the socket's way, its own or one above it, is
// warned of too.
TEST(SocketFolderOwnerTest, WarnsOfAFolderOnTheWayThatAnotherUserOwns) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    struct Case {
        const char* name;
        // Which of the two folders is given to nobody: the socket's own, or the one above it.
        bool ownOfNobody, aboveOfNobody;
        std::string warned;  // the folder named, "" for none
    };
    for (auto c : {Case{"OwnFolder", true, false, "sockets"}, Case{"FolderAbove", false, true, "shared"},
                   Case{"Neither", false, false, ""}}) {
        SCOPED_TRACE(c.name);
        SampleBbs bbs;
        bbs.writeFiles();
        auto above = bbs.root.path / "shared", folder = above / "sockets";
        std::filesystem::create_directories(folder);
        // Neither mode gives cause for the warning about writable folders: 0755 is closed to
        // others and 01777 is sticky. Whatever warning comes is about the owner.
        std::filesystem::permissions(above, std::filesystem::perms(0755));
        std::filesystem::permissions(folder, std::filesystem::perms(01777));
        if (c.ownOfNobody) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        if (c.aboveOfNobody) {
            ASSERT_EQ(chown(above.c_str(), 65534, 65534), 0);
        }
        bbs.env["DOOR_CONSOLE"] = "socket:" + (folder / "node1.sock").string();
        auto r = bbs.run();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto named = c.warned == "sockets" ? folder : above;
        auto warning = "DOOR_CONSOLE: warning: " + named.string() +
                       " belongs to nobody (uid 65534): another user can move this door's socket away and put one of "
                       "their own in its place";
        // With both folders left to the door's user, no warning of any kind may appear.
        if (c.warned.empty())
            EXPECT_EQ(r.err.find("DOOR_CONSOLE: warning"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    }
}

// A neighbour who may rename entries in the socket's folder swaps the new
// socket for a link to a file of the door's user before the door's next
// step: the door sees it, nothing it does reaches the file, and the link,
// which is not the door's socket, stays.
TEST(NodeSocketTest, ASocketSwappedForALinkAsItIsMadeLeadsTheDoorNowhere) {
    SampleBbs bbs;
    bbs.writeFiles();
    auto victim = bbs.root.path / "precious";
    testing_support::writeWhole(victim, "kept");
    // The door gives its socket mode 0600. If it did so through the link, this file's 0644 would
    // change, and the check below would show it.
    std::filesystem::permissions(victim, std::filesystem::perms(0644));
    auto path = bbs.root.path / "node1.sock";
    bbs.env["DOOR_CONSOLE"] = "socket:" + path.string();
    // The preloaded library steps in at the door's own bind() call, so the swap happens at the
    // same point in each run and not by lucky timing.
    bbs.env["LD_PRELOAD"] = SWAP_AT_BIND;
    bbs.env["SWAP_AT_BIND_NAME"] = "node1.sock";
    bbs.env["SWAP_AT_BIND_TARGET"] = victim.string();
    bbs.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // the swap comes before the sanitizer's library
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 69) << "EX_UNAVAILABLE";
    // The whole of stderr is compared, so an extra message would fail the test as well.
    EXPECT_EQ(r.err, "zal-status-door: node 1: DOOR_CONSOLE: " + path.string() +
                         ": the socket was moved away as it was made: another user renames entries in its "
                         "folder\nzal-status-door: node 1: end: refused: line or socket unavailable, no caller "
                         "record, 0 minutes used\n");
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0) << "the file is still there";
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "its mode untouched";
    EXPECT_EQ(testing_support::readWhole(victim), "kept");
    // is_symlink() looks at the link itself and does not follow it to the file.
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link is not the door's to remove";
}

// What stands at the path, and what door-view says of it.
struct FailureCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool asNobody;  // run door-view as another user (needs root)
    std::string said;
};

// bind() creates the socket file and close() leaves it there. With no listen() in between, a
// connection is refused, just as with a file left by a door that has ended.
void socketNobodyListensAt(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Runs door-view once for each kind of unusable path and compares its complete output and exit
// code.
class DoorViewFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DoorViewFailureTest, SaysWhatFailed) {
    auto& c = GetParam();
    if (c.asNobody && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing_support::TempFolder folder;
    std::filesystem::permissions(folder.path, std::filesystem::perms::all);
    auto path = (folder.path / "node1.sock").string();
    // The state at the path is made by the test's own user, before door-view runs under another.
    c.make(path);
    auto as = c.asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    auto out = shell("timeout 10 " + std::string(as) + DOOR_VIEW + " " + path + " </dev/null 2>&1; echo exit $?");
    auto said = c.said;
    // Puts the real path in for each PATH, of which NoSuchFile has two. The search starts from the
    // front each time, so the real path must not contain the word PATH itself.
    for (auto at = said.find("PATH"); at != std::string::npos; at = said.find("PATH")) said.replace(at, 4, path);
    EXPECT_EQ(out, "door-view: " + said + "\nexit 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DoorViewFailureTest,
    testing::Values(
        FailureCase{"NoSuchFile", [](auto&) {}, false,
                    "no such file: PATH (is the door running with DOOR_CONSOLE=socket:PATH?)"},
        FailureCase{"NotASocket", [](auto& p) { testing_support::writeWhole(p, "x"); }, false,
                    "PATH is not a socket"},
        FailureCase{"NobodyListens", socketNobodyListensAt, false,
                    "refused: nothing listens at PATH (left by a door that has ended?)"},
        FailureCase{"PermissionDenied",
                    [](auto& p) {
                        // Runs as root, since the case is skipped otherwise; this is why the
                        // message names root as the owner. Mode 0600 then shuts out the user
                        // nobody, under whom door-view runs.
                        socketNobodyListensAt(p);
                        chmod(p.c_str(), 0600);
                    },
                    true, "permission denied: PATH belongs to root (uid 0) and is not open to you"}),
    [](auto& i) { return std::string(i.param.name); });

// A door whose line still waits for its caller: door-view shows the door's
// screen and what the node waits on, and a watcher's mark.
TEST_F(ViewerProgramTest, ShowsWhatTheNodeWaitsOn) {
    int l = playTheDoor();
    ASSERT_GE(l, 0);
    // 27 rows: the door's 25, one for what the node waits on and one for door-view's status.
    view("v", 27);
    int c = accept(l, nullptr, nullptr);
    ASSERT_GE(c, 0);
    node_socket::ScreenImage img;
    // A cell is two bytes, the character and its colour attribute; 7 is light grey on black.
    for (std::size_t i = 0; i < img.cells.size(); i += 2) {
        img.cells[i] = ' ';
        img.cells[i + 1] = 7;
    }
    std::string text = "Waiting screen";
    // Writes to the even positions and leaves the attributes alone: character 3 goes to byte 6.
    for (std::size_t i = 0; i < text.size(); ++i) img.cells[i * 2] = static_cast<std::uint8_t>(text[i]);
    // The second byte of this greeting is 0, where the viewers that hold the keys get 1 in the
    // tests above. The holder frame then gives the name for the "Watching only" line.
    auto frames = encodeFrame(FrameType::hello, std::string{1, 0}) +
                  encodeFrame(FrameType::holder, "process 42 of sysop") +
                  encodeFrame(FrameType::waiting, "DOOR_COM2 (tcp-listen 127.0.0.1:2323)") +
                  node_socket::screenFrame(img);
    // With MSG_NOSIGNAL a viewer that has gone away makes send() fail, and the test reports it
    // instead of dying of SIGPIPE.
    ASSERT_EQ(send(c, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
    EXPECT_TRUE(waitFor("v", "Waiting screen")) << screen("v");
    EXPECT_TRUE(waitFor("v", "The node waits for its caller on DOOR_COM2 (tcp-listen 127.0.0.1:2323).\n"
                             "Watching only: your keys are not taken; process 42 of sysop holds them."))
        << screen("v");
    // An empty text means that the node no longer waits, and door-view must clear that row.
    auto caller = encodeFrame(FrameType::waiting, "");
    ASSERT_GT(send(c, caller.data(), caller.size(), MSG_NOSIGNAL), 0);
    // The two newlines stand for an empty row right above the status, so the old text has to be
    // gone and the status must not have moved.
    EXPECT_TRUE(waitFor("v", "\n\nWatching only: your keys are not taken; process 42 of sysop holds them."))
        << "the caller has come: " << screen("v");
    EXPECT_EQ(screen("v").find("waits for its caller"), std::string::npos) << screen("v");
    close(c);
    close(l);
}

// The real door on a listening line: door-view shows its screen and what the
// node waits on until a caller is there, and the line goes when one comes.
TEST_F(ViewerProgramTest, ShowsTheListeningLineTheDoorWaitsOn) {
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.writeFiles();
    int port = testing_support::freeLoopbackPort();
    auto listening = "127.0.0.1:" + std::to_string(port);
    bbs.env["DOOR_COM2"] = "tcp-listen:" + listening;
    std::string wire;
    auto r = bbs.run({"1"}, -1, [&](int) {
        waitForSocket();
        view("v", 27);
        // The socket is served before any caller is there, so the sysop can attach to a door that
        // is still waiting.
        EXPECT_TRUE(waitFor("v", "The node waits for its caller on DOOR_COM2 (tcp-listen " + listening + ").\n"
                                 "This viewer holds the sysop's keys. Ctrl-] detaches."))
            << screen("v");
        // The call has to come after the check above, as it ends the waiting.
        int s = testing_support::dialLoopback(port);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(waitFor("v", "Space to Resume")) << screen("v");
        EXPECT_TRUE(waitFor("v", "\n\nThis viewer holds the sysop's keys. Ctrl-] detaches.")) << screen("v");
        EXPECT_EQ(screen("v").find("waits for its caller"), std::string::npos) << "the caller has come: " << screen("v");
        shell("tmux -L " + server + " send-keys -t v Space");
        char buf[4096];
        // Reads until the door closes the line. This happens inside the function, while the door
        // is running, so that everything it still sends is taken off the line.
        for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) wire.append(buf, static_cast<std::size_t>(n));
        close(s);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(wire.find("status door by the ZAL team"), std::string::npos) << "the caller got the whole screen";
}

}  // namespace
