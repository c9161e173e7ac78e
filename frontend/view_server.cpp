#include "frontend/view_server.h"

#include <fcntl.h>
#include <ncursesw/curses.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "frontend/host_keys.h"
#include "frontend/view_protocol.h"
#include "pc/host_log.h"
#include "pc/host_status.h"

namespace frontend {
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

std::string describe(const ucred& who) {
    auto user = "uid " + std::to_string(who.uid);
    if (auto* pw = getpwuid(who.uid)) user = pw->pw_name;
    return "process " + std::to_string(who.pid) + " of " + user;
}

// Whoever holds the sysop's keys must be the door's own user or root.
bool trustedPeer(int fd, ucred& who) {
    socklen_t len = sizeof who;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0) return false;
    return who.uid == geteuid() || who.uid == 0;
}

// In a folder others may write without the sticky bit, another user can
// remove the socket and put one of their own in its place.
void warnAboutFolder(const std::string& path) {
    auto folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        pc::hostLog("DOOR_CONSOLE: warning: " + folder.string() +
                        " is writable by others without the sticky bit: another user can put a socket of their "
                        "own in place of this door's",
                    pc::LogLine::notice);
}

}  // namespace

bool ViewServer::listenAt(const std::string& path, std::string& error) {
    sockaddr_un a{};
    if (!address(path, a)) {
        error = path + ": the path is too long for a socket";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = S_ISSOCK(st.st_mode) && connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(probe);
        if (live) {
            error = path + ": a running door already serves its screen there";
            return false;
        }
        if (!S_ISSOCK(st.st_mode)) {
            error = path + ": exists and is not a socket";
            return false;
        }
        unlink(path.c_str());  // left by a door that ended without cleaning up
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Whoever connects holds the sysop's keys: the socket is for this user only.
    auto old = umask(0077);
    bool ok = listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              chmod(path.c_str(), 0600) == 0 && listen(listenFd_, 4) == 0;
    umask(old);
    if (!ok) {
        error = path + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    warnAboutFolder(path);
    path_ = path;
    pc::attachDevice(this);
    return true;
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
        v.out = encodeFrame('H', std::string{static_cast<char>(viewProtocolVersion), static_cast<char>(keyboard)});
        if (!keyboard) v.out += encodeFrame('O', holder());
        if (!waiting_.empty()) v.out += encodeFrame('W', waiting_);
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
        if (v.keyboard && !hostKeyRoom()) return false;
        auto f = takeFrame(v.in);
        if (!f) return true;
        if (f->type == 'K' && f->payload.size() == 2 && v.keyboard)
            typeKey(static_cast<std::uint16_t>(static_cast<std::uint8_t>(f->payload[0]) |
                                               static_cast<std::uint8_t>(f->payload[1]) << 8));
        if (f->type == 'L') letGo(v);
        if (f->type == 'A') ask(v);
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
    auto frame = encodeFrame('N', why);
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
    if (v.tellRole) v.out += encodeFrame('R', std::string(1, v.keyboard ? '\1' : '\0'));
    if (v.tellHolder && !v.keyboard) v.out += encodeFrame('O', holder());
    if (v.tellWaiting) v.out += encodeFrame('W', waiting_);
    if (!v.sentLatest) v.out += screenFrame(latest_);
    v.tellRole = v.tellHolder = v.tellWaiting = false;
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
    acceptViewers();
    if (viewers_.empty()) return;
    auto img = currentScreen();
    if (!(img == latest_)) {
        latest_ = img;
        for (auto& v : viewers_) v.sentLatest = false;
    }
    for (auto& v : viewers_) serve(v);
    dropClosed();
}

pc::Nanos ViewServer::nextDeadline() const {
    if (viewers_.empty()) return pc::never;
    bool keysHeld = hostKeyRoom() &&
                    std::any_of(viewers_.begin(), viewers_.end(), [](auto& v) { return v.keyboard && !v.in.empty(); });
    bool news = !(currentScreen() == latest_) || pc::lineWaiting() != waiting_;
    return news || keysHeld ? nextCheck_ : pc::never;
}

void ViewServer::addPollFds(std::vector<pollfd>& fds) const {
    if (listenFd_ < 0) return;
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& v : viewers_) {
        // Keys beyond the host's queue wait in the socket.
        short in = v.keyboard && !hostKeyRoom() ? 0 : POLLIN;
        bool news = !v.out.empty() || v.tellRole || v.tellHolder || v.tellWaiting;
        fds.push_back({v.fd, static_cast<short>(in | (news ? POLLOUT : 0)), 0});
    }
}

void ViewServer::close(const std::string& howItEnded) {
    if (listenFd_ < 0) return;
    pc::detachDevice(this);
    latest_ = currentScreen();
    auto last = screenFrame(latest_) + encodeFrame('E', howItEnded);
    for (auto& v : viewers_) {
        // A last screen and the end, as far as the viewer takes them now.
        v.out += last;
        send(v.fd, v.out.data(), v.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(v.fd);
    }
    viewers_.clear();
    ::close(listenFd_);
    listenFd_ = -1;
    unlink(path_.c_str());
}

}  // namespace frontend
