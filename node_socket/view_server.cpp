#include "node_socket/view_server.h"

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "node_socket/view_protocol.h"
#include "pc/host_log.h"
#include "pc/host_status.h"
#include "sysop_terminal/current_screen.h"
#include "sysop_terminal/host_keys.h"

namespace node_socket {
namespace {

// Screens go out no more often than this.
constexpr pc::Nanos checkInterval = 8'000'000;

bool address(const std::string& path, sockaddr_un& a) {
    if (path.size() >= sizeof a.sun_path) return false;
    a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string userName(uid_t uid) {
    auto id = "uid " + std::to_string(uid);
    if (auto* pw = getpwuid(uid)) return pw->pw_name + (" (" + id + ")");
    return id;
}

std::string describe(const ucred& who) {
    auto user = "uid " + std::to_string(who.uid);
    if (auto* pw = getpwuid(who.uid)) user = pw->pw_name;
    return "process " + std::to_string(who.pid) + " of " + user;
}

std::string kindOf(mode_t mode) {
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    return "a device";
}

// Whoever holds the sysop's keys must be the door's own user or root.
bool trustedPeer(int fd, ucred& who) {
    socklen_t len = sizeof who;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0) return false;
    return who.uid == geteuid() || who.uid == 0;
}

// `act` with the held folder as the working directory, so that the
// socket's name is looked up there and nowhere else; the door's own working
// directory comes back after. False when the folders cannot be changed.
template <class Act>
bool inFolder(int folderFd, Act act) {
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || fchdir(folderFd) != 0) {
        if (here >= 0) ::close(here);
        return false;
    }
    act();
    bool back = fchdir(here) == 0;
    ::close(here);
    return back;
}

// What answers at `name` in the folder.
struct Probe {
    enum { nothing, served, busy, closed } answer = nothing;
    ucred who{};  // the listening process, when served
    std::string said() const {
        switch (answer) {
        case served: return ", served by " + describe(who);
        case busy: return ", and a process listens on it";
        case closed: return ", closed to the door's user";
        case nothing: break;
        }
        return ", and nothing answers on it";
    }
};

Probe probe(int folderFd, const std::string& name) {
    Probe p;
    sockaddr_un a{};
    address(name, a);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return p;
    inFolder(folderFd, [&] {
        socklen_t len = sizeof p.who;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            p.answer = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &p.who, &len) == 0 ? Probe::served : Probe::busy;
        else if (errno == EAGAIN)
            p.answer = Probe::busy;  // its backlog is full
        else if (errno != ECONNREFUSED)
            p.answer = Probe::closed;
    });
    ::close(fd);
    return p;
}

// What makes a folder on the socket's way unsafe, or "": another user who
// owns it (the sticky bit does not restrain the owner), or its group or
// others writing it without the sticky bit. Either can move this door's
// socket, or a folder it is in, away and put their own in its place.
std::string unsafeFolder(const struct stat& st) {
    if (st.st_uid != geteuid() && st.st_uid != 0) return "belongs to " + userName(st.st_uid) + ":";
    if (st.st_mode & S_ISVTX) return "";
    if (st.st_mode & S_IWOTH) return "is writable by others without the sticky bit:";
    if (st.st_mode & S_IWGRP) return "is writable by its group without the sticky bit:";
    return "";
}

// Warns of the first unsafe folder from the socket's own up to the root.
void warnAboutFolder(int folderFd, const std::string& folder) {
    int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    struct stat st {}, above {};
    for (bool own = true; fd >= 0 && fstat(fd, &st) == 0; own = false) {
        if (auto why = unsafeFolder(st); !why.empty()) {
            std::error_code ec;
            auto name = own ? folder : std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
            pc::hostLog("DOOR_CONSOLE: warning: " + name + " " + why +
                            " another user can move this door's socket away and put one of their own in its place",
                        pc::LogLine::notice);
            break;
        }
        int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        // The root is its own parent.
        if (fd >= 0 && fstat(fd, &above) == 0 && above.st_dev == st.st_dev && above.st_ino == st.st_ino) break;
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

int ViewServer::listenAt(const std::string& path, std::string& error) {
    sockaddr_un a{};
    namespace fs = std::filesystem;
    auto name = fs::path(path).filename().string();
    if (!address(path, a) || name.empty() || name == "." || name == "..") {
        error = path + (name.empty() || name == "." || name == ".." ? ": names a folder, not a socket"
                                                                       : ": the path is too long for a socket");
        return EX_CONFIG;
    }
    auto folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    folderFd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        error = path + ": the folder " + folder + ": " + std::strerror(errno);
        return EX_UNAVAILABLE;
    }
    name_ = name;
    int code = makeSocket(path, error);
    if (code != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        ::close(folderFd_);
        folderFd_ = -1;
        return code;
    }
    warnAboutFolder(folderFd_, folder);
    pc::attachDevice(this);
    return 0;
}

// The socket in the held folder, in place of a socket of this user's that
// nothing answers on; nothing else there is touched.
int ViewServer::makeSocket(const std::string& path, std::string& error) {
    struct stat st {};
    if (fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        auto found = path + ": " + kindOf(st.st_mode) + " of " + userName(st.st_uid) + " is there";
        Probe answer;
        if (S_ISSOCK(st.st_mode)) answer = probe(folderFd_, name_);
        bool ours = st.st_uid == geteuid() && S_ISSOCK(st.st_mode);
        if (ours && (answer.answer == Probe::served || answer.answer == Probe::busy)) {
            error = path + ": another door already serves its screen there" +
                    (answer.answer == Probe::served ? " (" + describe(answer.who) + ")" : "") +
                    ", a second door on this node: end that door first, or give this one a socket of its own";
            return EX_TEMPFAIL;
        }
        if (!ours || answer.answer != Probe::nothing) {
            error = found + (S_ISSOCK(st.st_mode) ? answer.said() : "") +
                    "; the door replaces only a socket of its own user, " + userName(geteuid()) +
                    ", that nothing answers on: have it removed, or give DOOR_CONSOLE=socket: a path in a folder "
                    "only the door's user can write";
            return EX_UNAVAILABLE;
        }
        // Left by a door that ended without removing it.
        if (unlinkat(folderFd_, name_.c_str(), 0) != 0 && errno != ENOENT) {
            error = found + ", left by a door that has ended, and cannot be removed: " + std::strerror(errno);
            return EX_UNAVAILABLE;
        }
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return EX_OSERR;
    }
    // Whoever connects holds the sysop's keys: the socket is for this user
    // only from the moment it is made.
    sockaddr_un a{};
    address(name_, a);
    int bound = -1, err = 0;
    auto old = umask(0177);
    bool changed = inFolder(folderFd_, [&] {
        bound = bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        err = errno;
    });
    umask(old);
    if (!changed || bound != 0) {
        error = path + ": " + std::strerror(changed ? err : errno);
        return EX_UNAVAILABLE;
    }
    if (fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
        error = path + ": the socket was moved away as it was made: another user renames entries in its folder";
        return EX_UNAVAILABLE;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (listen(listenFd_, 4) != 0) {
        error = path + ": " + std::strerror(errno);
        removeSocket();
        return EX_UNAVAILABLE;
    }
    return 0;
}

// Only while the name still leads to the socket the door bound.
void ViewServer::removeSocket() {
    struct stat st {};
    if (fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == device_ && st.st_ino == inode_)
        unlinkat(folderFd_, name_.c_str(), 0);
}

ViewServer::~ViewServer() { close(""); }

void ViewServer::acceptViewers() {
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred who{};
        if (!trustedPeer(fd, who)) {
            refuse(fd, who);
            continue;
        }
        bool keyboard = std::none_of(viewers_.begin(), viewers_.end(), [](auto& v) { return v.keyboard; });
        Viewer v{fd, "", "", false, keyboard, describe(who)};
        v.out = helloFrame(keyboard);
        if (!keyboard) v.out += encodeFrame(FrameType::holder, holder());
        if (!waiting_.empty()) v.out += encodeFrame(FrameType::waiting, waiting_);
        v.out += flagFrame(FrameType::status, statusShown_);
        if (keyboard)
            for (auto& w : viewers_) w.tellHolder = true;
        viewers_.push_back(std::move(v));
    }
}

// Keys of the viewer that holds the keyboard go to the host's queue while it
// has room; frames past that (letting go too) wait. A watcher's keys are not
// taken.
bool ViewServer::takeKeys(Viewer& v) {
    for (;;) {
        if (v.keyboard && !sysop_terminal::hostKeyRoom()) return false;
        auto f = takeFrame(v.in);
        if (!f) return true;
        switch (f->type) {
        case FrameType::key:
            if (auto code = decodeKey(f->payload); code && v.keyboard) sysop_terminal::typeKey(*code);
            break;
        case FrameType::letGo: letGo(v); break;
        case FrameType::ask: ask(v); break;
        default: break;
        }
    }
}

void ViewServer::letGo(Viewer& v) {
    v.wantsKeys = false;
    v.tellRole = true;
    if (!v.keyboard) return;
    v.keyboard = false;
    passKeyboard();
}

void ViewServer::ask(Viewer& v) {
    v.wantsKeys = true;
    v.tellRole = true;
    if (std::any_of(viewers_.begin(), viewers_.end(), [](auto& w) { return w.keyboard; })) return;
    v.keyboard = true;
    for (auto& w : viewers_) w.tellHolder = !w.keyboard;
}

// Nobody holds the keyboard: the first viewer still here that wants it
// takes it, and the watchers hear who has it (or that nobody does).
void ViewServer::passKeyboard() {
    for (auto& v : viewers_)
        if (v.fd >= 0 && v.wantsKeys) {
            v.keyboard = v.tellRole = true;
            break;
        }
    for (auto& v : viewers_) v.tellHolder = !v.keyboard;
}

void ViewServer::refuse(int fd, const ucred& who) {
    auto why = "this door serves only viewers running as " +
               (geteuid() == 0 ? std::string("root") : "uid " + std::to_string(geteuid()) + " or root");
    auto frame = encodeFrame(FrameType::refused, why);
    send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
    // Not over the local screen, where it would stay until redrawn: the
    // refused viewer is told itself.
    bool screenDrawn = isatty(STDERR_FILENO) && stdscr && !isendwin();
    if (!screenDrawn)
        pc::hostLog("DOOR_CONSOLE: refused a viewer running as uid " + std::to_string(who.uid) + " (process " +
                        std::to_string(who.pid) + "): " + why,
                    pc::LogLine::notice);
}

// What changed since the viewer's last frames, once those have left: the
// latest news only, so a viewer that reads slowly holds one screen at most.
void ViewServer::nextFrames(Viewer& v) const {
    if (!v.out.empty()) return;
    if (v.tellRole) v.out += flagFrame(FrameType::role, v.keyboard);
    if (v.tellHolder && !v.keyboard) v.out += encodeFrame(FrameType::holder, holder());
    if (v.tellWaiting) v.out += encodeFrame(FrameType::waiting, waiting_);
    if (v.tellStatus) v.out += flagFrame(FrameType::status, statusShown_);
    if (!v.sentLatest) v.out += screenFrame(latest_);
    v.tellRole = v.tellHolder = v.tellWaiting = v.tellStatus = false;
    v.sentLatest = true;
}

void ViewServer::serve(Viewer& v) {
    char buf[512];
    while (takeKeys(v)) {
        auto n = recv(v.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            v.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(v.fd);
            v.fd = -1;
            return;
        }
        break;
    }
    nextFrames(v);
    while (!v.out.empty()) {
        auto n = send(v.fd, v.out.data(), v.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            v.out.erase(0, static_cast<std::size_t>(n));
            nextFrames(v);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // a slow viewer: later, the latest screen
        ::close(v.fd);
        v.fd = -1;
        return;
    }
}

void ViewServer::dropClosed() {
    bool hadKeyboard = std::any_of(viewers_.begin(), viewers_.end(), [](auto& v) { return v.fd < 0 && v.keyboard; });
    viewers_.erase(std::remove_if(viewers_.begin(), viewers_.end(), [](auto& v) { return v.fd < 0; }), viewers_.end());
    if (hadKeyboard) passKeyboard();
}

std::string ViewServer::holder() const {
    for (auto& v : viewers_)
        if (v.keyboard) return v.who;
    return "";
}

void ViewServer::advance(pc::Nanos now) {
    if (listenFd_ < 0 || now < nextCheck_) return;
    nextCheck_ = now + checkInterval;
    if (pc::lineWaiting() != waiting_) {
        waiting_ = pc::lineWaiting();
        for (auto& v : viewers_) v.tellWaiting = true;
    }
    // Whether the status line is shown goes with the screen it is read with.
    if (pc::statusLineShown() != statusShown_) {
        statusShown_ = pc::statusLineShown();
        for (auto& v : viewers_) v.tellStatus = true;
    }
    // The listener is looked at only when a viewer may be there.
    if (!listenerQuiet_) acceptViewers();
    if (viewers_.empty()) return;
    auto img = sysop_terminal::currentScreen();
    if (!(img == latest_)) {
        latest_ = img;
        for (auto& v : viewers_) v.sentLatest = false;
    }
    for (auto& v : viewers_) serve(v);
    dropClosed();
}

pc::Nanos ViewServer::wakeDeadline() const {
    if (viewers_.empty()) return pc::never;
    bool keysHeld = sysop_terminal::hostKeyRoom() &&
                    std::any_of(viewers_.begin(), viewers_.end(), [](auto& v) { return v.keyboard && !v.in.empty(); });
    bool news = !(sysop_terminal::currentScreen() == latest_) || pc::lineWaiting() != waiting_ ||
                pc::statusLineShown() != statusShown_;
    return news || keysHeld ? nextCheck_ : pc::never;
}

void ViewServer::hostPolled(std::span<const pollfd> fds) {
    for (auto& p : fds) {
        if (p.fd == listenFd_)
            listenerQuiet_ = p.revents == 0;
        else if (p.revents)
            nextCheck_ = 0;
    }
    if (!listenerQuiet_) nextCheck_ = 0;
}

void ViewServer::addPollFds(std::vector<pollfd>& fds) const {
    if (listenFd_ < 0) return;
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& v : viewers_) {
        // Keys beyond the host's queue wait in the socket.
        short in = v.keyboard && !sysop_terminal::hostKeyRoom() ? 0 : POLLIN;
        bool news = !v.out.empty() || v.tellRole || v.tellHolder || v.tellWaiting || v.tellStatus;
        fds.push_back({v.fd, static_cast<short>(in | (news ? POLLOUT : 0)), 0});
    }
}

void ViewServer::close(const std::string& howItEnded) {
    if (listenFd_ < 0) return;
    pc::detachDevice(this);
    latest_ = sysop_terminal::currentScreen();
    statusShown_ = pc::statusLineShown();
    auto last =
        flagFrame(FrameType::status, statusShown_) + screenFrame(latest_) + encodeFrame(FrameType::end, howItEnded);
    for (auto& v : viewers_) {
        // A last screen and the end, as far as the viewer takes them now.
        v.out += last;
        send(v.fd, v.out.data(), v.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(v.fd);
    }
    viewers_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
    removeSocket();
    ::close(folderFd_);
    folderFd_ = -1;
}

}  // namespace node_socket
