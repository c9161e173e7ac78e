// door-view [--user NAME] PATH: the local screen of a running door, from any
// terminal.
// Draws the node's screen, sends the sysop's keys (when this viewer holds
// the keyboard) and detaches on Ctrl-] without touching the call.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "node_socket/terminal_text.h"
#include "node_socket/view_protocol.h"
#include "sysop_terminal/screen_renderer.h"

namespace {

constexpr int detachKey = 0x1D;  // Ctrl-]

std::string userName(uid_t uid) {
    auto id = "uid " + std::to_string(uid);
    if (auto* pw = getpwuid(uid)) return pw->pw_name + (" (" + id + ")");
    return id;
}

// The sysop's keys go only to a door running as this user, root or the user
// named with --user: anyone else answering at the path may be drawing a
// screen to collect them.
struct User {
    uid_t uid;
    std::string name;
};

bool trustedDoor(int fd, const std::string& path, const std::optional<User>& also) {
    ucred who{};
    socklen_t len = sizeof who;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0) {
        std::fprintf(stderr, "door-view: cannot tell who serves %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (who.uid == geteuid() || who.uid == 0 || (also && who.uid == also->uid)) return true;
    std::string hint;
    if (auto* pw = getpwuid(who.uid))
        hint = " (door-view --user " + std::string(pw->pw_name) + " attaches to that user's doors)";
    std::fprintf(stderr,
                 "door-view: refused: %s is served by %s, not by you%s or root; it may not be a door, and it gets "
                 "nothing from this terminal%s\n",
                 path.c_str(), userName(who.uid).c_str(), also ? (", " + also->name).c_str() : "", hint.c_str());
    return false;
}

// Why nothing could be had at the path, as plainly as the system tells it.
std::string whyNot(const std::string& path, int err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return "no such file: " + path + " (is the door running with DOOR_CONSOLE=socket:" + path + "?)";
        if (errno == EACCES) return "permission denied: a folder on the way to " + path + " is closed to you";
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISSOCK(st.st_mode)) return path + " is not a socket";
    if (err == EACCES || err == EPERM)
        return "permission denied: " + path + " belongs to " + userName(st.st_uid) + " and is not open to you";
    if (err == ECONNREFUSED) return "refused: nothing listens at " + path + " (left by a door that has ended?)";
    return path + ": " + std::strerror(err);
}

// A connected socket, or -1 after saying what failed.
int connectTo(const std::string& path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) {
        std::fprintf(stderr, "door-view: %s: the path is too long for a socket (at most %zu bytes)\n", path.c_str(),
                     sizeof a.sun_path - 1);
        return -1;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    int err = errno;
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "door-view: %s\n", whyNot(path, err).c_str());
    return -1;
}

// This viewer's own row below the door's screen.
struct ViewerState {
    bool greeted = false, keyboard = false;
    std::string holder, waiting;

    std::vector<std::string> status() const {
        if (!greeted) return {};
        std::vector<std::string> lines;
        if (!waiting.empty()) lines.push_back("The node waits for its caller on " + waiting + ".");
        if (keyboard)
            lines.push_back("This viewer holds the sysop's keys. Ctrl-] detaches.");
        else
            lines.push_back("Watching only: your keys are not taken" +
                            (holder.empty() ? "." : "; " + holder + " holds them."));
        return lines;
    }
    // A watcher must see that its keys go nowhere, even without a row to spare.
    bool urgent() const { return greeted && (!keyboard || !waiting.empty()); }
};

constexpr const char* usage =
    "usage: door-view [--user NAME] PATH   (Ctrl-] detaches)\n"
    "       door-view --help | --version\n"
    "  Shows the local screen of the door serving PATH (DOOR_CONSOLE=socket:PATH)\n"
    "  and, while this viewer holds them, sends it the sysop's keys.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string first = argc == 2 ? argv[1] : "";
    if (first == "--help" || first == "--version") {
        if (first == "--help") std::fputs(usage, stdout);
        else std::printf("door-view %s\n", DOOR_VERSION);
        return 0;
    }
    bool userGiven = argc == 4 && std::string(argv[1]) == "--user";
    if (argc != 2 && !userGiven) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::optional<User> also;
    if (userGiven) {
        auto* pw = getpwnam(argv[2]);
        if (!pw) {
            std::fprintf(stderr, "door-view: --user %s: no such user\n", argv[2]);
            return 2;
        }
        also = User{pw->pw_uid, pw->pw_name};
    }
    std::string path = argv[argc - 1];
    int fd = connectTo(path);
    if (fd < 0 || !trustedDoor(fd, path, also)) return 1;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "door-view: needs a terminal\n");
        return 2;
    }
    sysop_terminal::ScreenRenderer renderer;
    if (!renderer.open()) {
        std::fprintf(stderr, "door-view: %s\n", renderer.problem().c_str());
        return 2;
    }
    node_socket::ScreenImage last;
    std::string in;
    ViewerState state;
    bool ended = false, detached = false;
    std::string how;  // how the door ended, when it says
    std::string refused;
    bool terminalOpen = true;
    while (!ended && !detached) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {terminalOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno != EINTR) continue;
            // A resized terminal (SIGWINCH) stops the wait: the key reader
            // learns the new size and draws the screen again now.
            fds[1].revents = terminalOpen ? POLLIN : 0;
        }
        if (fds[0].revents) {
            char buf[16384];
            auto n = read(fd, buf, sizeof buf);
            if (n <= 0) ended = true;
            else in.append(buf, static_cast<std::size_t>(n));
            while (auto f = node_socket::takeFrame(in)) {
                using node_socket::FrameType;
                switch (f->type) {
                case FrameType::hello:
                    if (auto hello = node_socket::decodeHello(f->payload)) {
                        state.greeted = true;
                        state.keyboard = hello->keyboard;
                    }
                    break;
                case FrameType::role:
                    if (auto role = node_socket::decodeFlag(f->payload)) state.keyboard = *role;
                    break;
                case FrameType::holder: state.holder = f->payload; break;
                case FrameType::waiting: state.waiting = f->payload; break;
                case FrameType::end:
                    how = f->payload;
                    ended = true;
                    break;
                case FrameType::refused:
                    refused = f->payload;
                    ended = true;
                    break;
                case FrameType::screen: node_socket::decodeScreen(f->payload, last); break;
                default: break;
                }
            }
            renderer.setStatus(state.status(), state.urgent());
            renderer.draw(last);
        }
        // A terminal that went away leaves the viewer watching.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[1].revents & POLLIN)) terminalOpen = false;
        if (fds[1].revents & POLLIN) {
            renderer.readKeys(
                [&](std::uint16_t code) {
                    if (!state.keyboard) return true;  // watching only
                    auto frame = node_socket::keyFrame(code);
                    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) ended = true;
                    return !ended;
                },
                [&](int raw) {
                    if (raw != detachKey) return false;
                    detached = true;
                    return true;
                });
        }
    }
    // A refused viewer saw nothing of the door: nothing to leave behind.
    // What the door says last reaches the terminal after it is given back,
    // its control bytes shown, not obeyed.
    renderer.close(refused.empty() ? last : node_socket::ScreenImage{.rows = 0});
    close(fd);
    if (!refused.empty()) {
        std::fprintf(stderr, "door-view: the door refused this viewer: %s\n", node_socket::terminalText(refused).c_str());
        return 1;
    }
    if (detached)
        std::printf("door-view: detached; the door goes on\n");
    else
        std::printf("door-view: the door has ended%s%s\n", how.empty() ? "" : ": ", node_socket::terminalText(how).c_str());
    return 0;
}
