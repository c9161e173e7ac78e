#include "pc/lines/open_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/host_log.h"
#include "pc/lines/answering_line.h"
#include "pc/lines/host_line.h"

namespace pc {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

addrinfo* resolve(const LineSetting& setting, bool passive, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    addrinfo* result = nullptr;
    auto port = std::to_string(setting.port);
    int rc = getaddrinfo(setting.host.c_str(), port.c_str(), &hints, &result);
    if (rc != 0) {
        error = "cannot resolve " + setting.host + ": " + gai_strerror(rc);
        return nullptr;
    }
    return result;
}

void tuneSocket(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The caller's address, bound and listened on now, so nobody can take it
// while the line rings; the door accepts when it answers.
int listenForCaller(const LineSetting& setting, std::string& error) {
    auto* ai = resolve(setting, true, error);
    if (!ai) return -1;
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 1) != 0) {
        error = systemError("cannot listen on " + setting.host + ":" + std::to_string(setting.port));
        freeaddrinfo(ai);
        if (fd >= 0) close(fd);
        return -1;
    }
    freeaddrinfo(ai);
    return fd;
}

int dialOut(const LineSetting& setting, std::string& error) {
    auto* ai = resolve(setting, false, error);
    if (!ai) return -1;
    int fd = -1;
    for (auto* a = ai; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (fd < 0) error = systemError("cannot connect to " + setting.host + ":" + std::to_string(setting.port));
    freeaddrinfo(ai);
    if (fd >= 0) tuneSocket(fd);
    return fd;
}

// A pty's caller is there once someone opens its other side. The watch is
// set before anyone is told the pty's name, so no open is missed.
int watchForPeer(const std::string& slave, std::string& error) {
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, slave.c_str(), IN_OPEN) < 0) {
        error = systemError("cannot watch " + slave);
        if (in >= 0) close(in);
        return -1;
    }
    return in;
}

bool isSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A caller's line is a socket, a pipe or a terminal; a file would take the
// door's output and give nothing back.
bool isLineDescriptor(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || isatty(fd));
}

// Only a link to a pty that is gone (one an earlier run left) may be
// replaced by ours: a pty that is there is another door's line.
bool mayReplace(const std::string& path, std::string& error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = systemError(path);
        return false;
    }
    char target[256];
    auto n = S_ISLNK(st.st_mode) ? readlink(path.c_str(), target, sizeof target - 1) : -1;
    std::string pty = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    if (pty.rfind("/dev/pts/", 0) != 0) {
        error = path + " exists and is not a pty link: not replacing it";
        return false;
    }
    if (stat(pty.c_str(), &st) == 0) {
        error = path + " leads to " + pty + ", a pty in use (another door's line?): not replacing it";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Line> openLine(const LineSetting& setting, const std::string& name, std::string& error) {
    HostLineSetup s;
    s.telnet = setting.telnet;
    s.telnetAgreed = setting.telnetAgreed;
    s.utf8 = setting.utf8;
    switch (setting.kind) {
    case LineKind::tcpListen: {
        int fd = listenForCaller(setting, error);
        if (fd < 0) return nullptr;
        s.kind = HostKind::socket;
        return std::make_unique<AnsweringLine>(
            Ringing{Ringing::Kind::tcpListen, fd, setting.host + ":" + std::to_string(setting.port), s}, name);
    }
    case LineKind::tcpConnect: {
        int fd = dialOut(setting, error);
        if (fd < 0) return nullptr;
        s.inFd = s.outFd = fd;
        s.kind = HostKind::socket;
        break;
    }
    case LineKind::fd:
        if (fcntl(setting.fd, F_GETFD) < 0) {
            error = "descriptor " + std::to_string(setting.fd) + " is not open";
            return nullptr;
        }
        if (!isLineDescriptor(setting.fd)) {
            error = "descriptor " + std::to_string(setting.fd) + " is not a socket, a pipe or a terminal";
            return nullptr;
        }
        s.inFd = s.outFd = setting.fd;
        s.ownsFds = true;
        s.handedOver = true;
        s.kind = isSocket(setting.fd) ? HostKind::socket : isatty(setting.fd) ? HostKind::tty : HostKind::stream;
        break;
    case LineKind::stdio:
        s.inFd = 0;
        s.outFd = 1;
        s.ownsFds = false;
        s.handedOver = true;
        s.kind = isSocket(0) ? HostKind::socket : isatty(0) ? HostKind::tty : HostKind::stream;
        break;
    case LineKind::pty: {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
            error = systemError("cannot make a pty");
            if (m >= 0) close(m);
            return nullptr;
        }
        std::string slave = ptsname(m);
        int watch = watchForPeer(slave, error);
        if (watch < 0) {
            close(m);
            return nullptr;
        }
        if (!setting.path.empty()) {
            if (!mayReplace(setting.path, error)) {
                close(watch);
                close(m);
                return nullptr;
            }
            unlink(setting.path.c_str());
            if (symlink(slave.c_str(), setting.path.c_str()) != 0) {
                error = systemError("cannot link " + setting.path);
                close(watch);
                close(m);
                return nullptr;
            }
            s.linkPath = setting.path;
        }
        hostLog(name + ": pty " + slave + (setting.path.empty() ? "" : " linked at " + setting.path), LogLine::notice);
        s.inFd = s.outFd = m;
        s.kind = HostKind::ptyMaster;
        auto what = setting.path.empty() ? slave : setting.path;
        return std::make_unique<AnsweringLine>(Ringing{Ringing::Kind::pty, watch, what, s}, name);
    }
    case LineKind::serial: {
        int fd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = systemError("cannot open " + setting.path);
            return nullptr;
        }
        if (!isatty(fd)) {
            error = setting.path + " is not a terminal device";
            close(fd);
            return nullptr;
        }
        s.inFd = s.outFd = fd;
        s.kind = HostKind::serialDevice;
        break;
    }
    }
    return std::make_unique<HostLine>(s);
}

}  // namespace pc
