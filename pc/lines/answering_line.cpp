#include "pc/lines/answering_line.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/host_log.h"
#include "pc/host_status.h"
#include "pc/machine.h"
#include "pc/program_end.h"

namespace pc {
namespace {

// No caller yet, a wait cut short, or a call that failed before it was
// taken (accept reports network errors pending on the new connection as its
// own): the line rings on. Anything else (no descriptor, no memory) is the
// system's refusal.
bool stillRinging(int error) {
    switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
    }
}

}  // namespace

AnsweringLine::AnsweringLine(Ringing ringing, std::string name) : r_(std::move(ringing)), name_(std::move(name)) {}

AnsweringLine::~AnsweringLine() {
    if (line_) return;  // the line owns what was answered
    if (r_.fd >= 0) close(r_.fd);
    if (r_.kind == Ringing::Kind::pty) {
        removeOwnLink(r_.setup.linkPath, ptsname(r_.setup.inFd));
        close(r_.setup.inFd);
    }
}

void AnsweringLine::setFormat(std::int32_t baud, Nanos charTime) {
    baud_ = baud;
    charTime_ = charTime;
    if (line_) line_->setFormat(baud, charTime);
}

void AnsweringLine::setModemOutputs(bool dtr, bool rts) {
    if (dtr && !asked_) {
        asked_ = true;
        answer();
    }
    if (line_) line_->setModemOutputs(dtr, rts);
}

void AnsweringLine::addPollFds(std::vector<pollfd>& fds) const {
    if (line_)
        line_->addPollFds(fds);
    else if (waiting_)
        fds.push_back({r_.fd, POLLIN, 0});
}

void AnsweringLine::answer() {
    if (r_.kind == Ringing::Kind::tcpListen) hostLog(name_ + ": listening on " + r_.what, LogLine::notice);
    // As the sysop's viewer words it: "The node waits for its caller on DOOR_COM2 (tcp-listen ...)."
    auto kind = r_.kind == Ringing::Kind::tcpListen ? "tcp-listen " : "pty ";
    setLineWaiting(name_ + " (" + kind + r_.what + ")");
    auto call = Call::ringing;
    waiting_ = true;
    waitOnHost([&] { return (call = takeCaller()) != Call::ringing; });
    waiting_ = false;
    setLineWaiting("");
    if (call == Call::ringing) {
        // The host stopped the door before anyone called: it ends here, as
        // if it had never run.
        hostLog(name_ + ": stopped while waiting for a caller", LogLine::notice);
        endProgram(0);
    }
    if (call == Call::failed) {
        // No caller can come: the door ends at once, before anything is
        // written back.
        noteSystemFailure("no caller could be taken");
        endProgram(EX_OSERR);
    }
    noteCallStart();
}

AnsweringLine::Call AnsweringLine::takeCaller() {
    if (r_.kind == Ringing::Kind::tcpListen) {
        int caller = accept4(r_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) {
            if (stillRinging(errno)) return Call::ringing;
            hostLog(name_ + ": cannot take the caller on " + r_.what + ": " + std::strerror(errno));
            return Call::failed;
        }
        int one = 1;
        setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        r_.setup.inFd = r_.setup.outFd = caller;
    } else {
        // Someone opened the pty's other side.
        char event[sizeof(inotify_event) + 256];
        if (read(r_.fd, event, sizeof event) <= 0) {
            if (errno == EAGAIN || errno == EINTR) return Call::ringing;
            hostLog(name_ + ": waiting for a caller: " + std::strerror(errno));
            return Call::failed;
        }
    }
    close(r_.fd);
    r_.fd = -1;
    line_ = std::make_unique<HostLine>(r_.setup);
    if (charTime_) line_->setFormat(baud_, charTime_);
    return Call::answered;
}

}  // namespace pc
