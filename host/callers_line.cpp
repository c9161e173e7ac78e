#include "host/callers_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "pc/host_log.h"

namespace host {
namespace {

// What the caller reads when the door cannot start: no path, no cause,
// those are for the sysop's log.
constexpr std::string_view cannotStart = "\r\nThe door could not start; the sysop has been told.\r\n";

constexpr int roomWaitMs = 1000;

// A descriptor that can reach a caller: a terminal, a socket or a pipe,
// never a file or a device such as /dev/null.
bool reachesSomeone(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISCHR(st.st_mode)) return ::isatty(fd);
    return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode);
}

bool sameLine(int a, int b) {
    struct stat sa {}, sb {};
    if (!reachesSomeone(a, sa) || !reachesSomeone(b, sb) || (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISCHR(sa.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int descriptorOf(const pc::LineSetting& s) {
    if (s.kind == pc::LineKind::stdio) return STDOUT_FILENO;
    return s.kind == pc::LineKind::fd ? s.fd : -1;
}

}  // namespace

bool CallersLine::reachesStderr() const {
    auto isStderr = [](int fd) { return fd >= 0 && sameLine(fd, STDERR_FILENO); };
    if (stdio_ && (isStderr(STDIN_FILENO) || isStderr(STDOUT_FILENO))) return true;
    for (const auto& [com, s] : settings_) {
        if (s.kind == pc::LineKind::stdio && (isStderr(STDIN_FILENO) || isStderr(STDOUT_FILENO))) return true;
        if (isStderr(descriptorOf(s))) return true;
    }
    return false;
}

int CallersLine::lineOut(int com) const {
    if (auto at = settings_.find(com); at != settings_.end()) return descriptorOf(at->second);
    // Before the door read which port it wants: the one line handed over,
    // else what a BBS that relays its caller gives.
    int handedOver = -1, count = 0;
    for (const auto& [c, s] : settings_)
        if (int fd = descriptorOf(s); fd >= 0) {
            handedOver = fd;
            ++count;
        }
    if (count == 1) return handedOver;
    return stdio_ && count == 0 ? STDOUT_FILENO : -1;
}

void CallersLine::tellDoorCannotStart(int com) const {
    int fd = lineOut(com);
    struct stat st {};
    if (fd < 0 || fd == pc::logFileDescriptor() || !reachesSomeone(fd, st)) return;
    // One write, and only when the line has room: a caller who does not
    // read loses it rather than holding the node.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, roomWaitMs) != 1 || !(p.revents & POLLOUT)) return;
    if (S_ISSOCK(st.st_mode))
        (void)::send(fd, cannotStart.data(), cannotStart.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        (void)::write(fd, cannotStart.data(), cannotStart.size());
}

}  // namespace host
