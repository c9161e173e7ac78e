#include "pc/lines/host_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <utility>

#include "pc/host_status.h"
#include "pc/lines/descriptor_state.h"
#include "pc/machine.h"
#include "pc/program_end.h"

namespace pc {
namespace {

// What the caller sends is read as it comes and waits here for the UART,
// which takes it at the line rate; past this, characters are lost as on a
// line the UART cannot keep up with, and the UART shows an overrun.
constexpr std::size_t inputLimit = 4096;
// What one read of the host takes at most.
constexpr std::size_t readChunk = 16384;
// A flood is read at up to this rate, some 180 times the fastest line's:
// what the kernels hold before a caller's end (a few MB) is read within a
// second or two, and a flood costs the door a per cent or two of a core, not
// a whole one. At most a burst (a little over one BIOS tick's worth) is read
// at one wake-up of the machine.
constexpr double floodBytesPerSecond = 2 << 20;
constexpr double floodBurst = 128 << 10;
constexpr std::size_t outputLimit = 4096;  // bytes queued for a slow host
// Past the bound the line still takes what the UART finishes: the character
// that was shifting out, one for each wait on its holding register with
// interrupts off. Past this too, what a caller who neither reads nor hangs
// up is sent is lost.
constexpr std::size_t outputSlack = 1024;
// Once the caller has hung up, what a 16550A's FIFO and the driver's
// 1000-byte receive ring hold is still delivered, and no more than the line
// carries in a second: no more holds the node, at any line rate.
constexpr std::size_t deliveredAfterHangUp = 16 + 1000;
// Once the caller's end has come, a caller who takes nothing more of what
// is still on its way holds the end no longer than the door's shutdown
// waits for a line that takes nothing (100 BIOS ticks); what it took is
// looked at this often meanwhile.
constexpr Nanos stallAfterEnd = 100 * nanosPerSecond * 10 / 182;
constexpr Nanos stallLookInterval = 250'000'000;
// A telnet CR waits this long for an LF behind it (one that follows comes a
// character time later, or later still when the UART waited for the host).
constexpr Nanos crHold = 50'000'000;
// The longest a busy machine keeps what the UART sent before writing it.
constexpr Nanos writeLag = 1'000'000;
// Once a caller's characters come, what else comes is read at most this
// often (and every 32 character times on a slow line), all that is there in
// one read: a caller's keys one character time apart wake the door some
// sixty times a second, not once a character. The UART takes each batch
// at the line rate, so a burst stays a burst, this much later.
constexpr Nanos burstReadInterval = 16'000'000;
constexpr int burstReadCharacters = 32;

speed_t termiosSpeed(std::int32_t baud) {
    struct Rate {
        std::int32_t baud;
        speed_t speed;
    };
    static const Rate rates[] = {{110, B110},   {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},
                                 {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
                                 {115200, B115200}};
    speed_t best = B9600;
    for (auto& r : rates)
        if (r.baud <= baud) best = r.speed;
    return best;
}

}  // namespace

void removeOwnLink(const std::string& path, const std::string& target) {
    if (path.empty()) return;
    char now[256];
    auto n = readlink(path.c_str(), now, sizeof now - 1);
    if (n > 0 && std::string(now, static_cast<std::size_t>(n)) == target) unlink(path.c_str());
}

HostLine::HostLine(HostLineSetup setup)
    : s_(std::move(setup)), in_(inputLimit), deliveredAfterEnd_(deliveredAfterHangUp), burstRead_(burstReadInterval) {
    // Whatever the line holds has its room from the start: moving characters
    // never allocates.
    rawIn_.reserve(readChunk);
    data_.reserve(readChunk);
    out_.reserve(outputLimit + outputSlack + TelnetFilter::replyLimit + 16);
    if (s_.telnet) {
        telnet_ = std::make_unique<TelnetFilter>(!s_.telnetAgreed);
        telnet_->takeOutput(out_);
    }
    // A descriptor that outlives the line (the host's, or a serial device
    // and its settings) is kept as it is before anything changes.
    if (s_.handedOver || s_.kind == HostKind::serialDevice)
        keptState_ = keepDescriptorState(s_.inFd, s_.outFd, terminal());
    termios raw{};
    if (terminal() && tcgetattr(s_.inFd, &raw) == 0) {
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (s_.kind == HostKind::serialDevice) raw.c_cflag &= ~CLOCAL;
        tcsetattr(s_.inFd, TCSANOW, &raw);
    }
    // Sockets are used with MSG_DONTWAIT; other descriptors share their
    // non-blocking flag with whoever holds the same open file.
    if (s_.kind != HostKind::socket) {
        for (int fd : {s_.inFd, s_.outFd}) {
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
    if (s_.kind == HostKind::serialDevice) {
        int bits = 0;
        if (ioctl(s_.inFd, TIOCMGET, &bits) == 0) serialLines_ = 1;
    }
}

HostLine::~HostLine() {
    if (telnet_) telnet_->flushCr(out_);
    writeHost();
    if (s_.kind == HostKind::socket && !dead_ && !s_.handedOver) {
        // A connection of the door's own: shut the write side and read what
        // still comes, so the caller's side gets the end of the screen
        // rather than a reset. The host's socket is only closed: the host
        // goes on with its caller on it.
        shutdown(s_.outFd, SHUT_WR);
        char buf[512];
        for (int i = 0; i < 20; ++i) {
            pollfd p{s_.inFd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) break;
            if (recv(s_.inFd, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
        }
    }
    if (s_.kind == HostKind::ptyMaster) removeOwnLink(s_.linkPath, ptsname(s_.inFd));
    restoreDescriptorState(keptState_);
    if (s_.ownsFds) {
        close(s_.inFd);
        if (s_.outFd != s_.inFd) close(s_.outFd);
    }
}

bool HostLine::outputPending() const {
    // A terminal that has hung up takes nothing more; a socket or pipe whose
    // caller stopped sending may still be read.
    if (dead_ || ((hungUp_ || eof_) && terminal())) return false;
    return !out_.empty() || (telnet_ && telnet_->holdingCr()) || unreadByCaller() > 0;
}

Nanos HostLine::nextDeadline() const { return telnet_ && telnet_->holdingCr() ? crAt_ + crHold : never; }

// The caller's side has ended: read to its end, seen hung up, or (on a
// line no longer read) shown so by the descriptor without a byte read.
bool HostLine::callerEnded() const {
    if (eof_ || hungUp_) return true;
    if (reading()) return false;
    pollfd p{s_.inFd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// A caller whose end has come and who takes nothing of what waits for it
// (a socket shut for writing whose other side never reads) is given up
// once nothing has moved for stallAfterEnd: the end no longer waits for it.
void HostLine::watchForStall(Nanos now) {
    if (dead_ || now < nextStallLook_) return;
    nextStallLook_ = now + stallLookInterval;
    if (!stallWatched_ && !callerEnded()) return;
    // The host took more, or the caller took some of what the host holds.
    auto unread = unreadByCaller();
    if (!stallWatched_ || written_ != writtenSeen_ || unread != unreadSeen_) {
        stallWatched_ = true;
        writtenSeen_ = written_;
        unreadSeen_ = unread;
        movedAt_ = now;
        return;
    }
    if (now - movedAt_ < stallAfterEnd) return;
    dead_ = true;
    out_.clear();
}

// Input the host does not wake the machine for (a burst, a flood past the
// line's bound or its rate) is read at nextRead_.
Nanos HostLine::wakeDeadline() const {
    Nanos d = nextDeadline();
    if (reading() && !eof_ && !pollsInput()) d = std::min(d, nextRead_);
    if (stallWatched_ && !dead_) d = std::min(d, std::max(nextStallLook_, movedAt_ + stallAfterEnd));
    return d;
}

int HostLine::unreadByCaller() const {
    int queued = 0;
    switch (s_.kind) {
    case HostKind::socket: {
        // A connection the caller reset, or closed both ways, takes nothing
        // more, whatever count of bytes it never acknowledged is left.
        pollfd p{s_.outFd, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) break;
        // Not yet taken by the peer (a local socket) or not yet acknowledged (TCP).
        if (ioctl(s_.outFd, SIOCOUTQ, &queued) != 0) queued = 0;
        break;
    }
    case HostKind::ptyMaster: {
        // Closing the master hangs the pty up and throws away what its peer
        // has not read: that is in the other side's input queue.
        int slave = open(ptsname(s_.inFd), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0 || ioctl(slave, FIONREAD, &queued) != 0) queued = 0;
        if (slave >= 0) close(slave);
        break;
    }
    case HostKind::tty:
    case HostKind::serialDevice:
        if (ioctl(s_.outFd, TIOCOUTQ, &queued) != 0) queued = 0;
        break;
    case HostKind::stream: break;  // a pipe keeps its bytes after the close
    }
    return queued;
}

void HostLine::setFormat(std::int32_t baud, Nanos charTime) {
    if (charTime > 0)
        deliveredAfterEnd_ = std::min(deliveredAfterHangUp, static_cast<std::size_t>(nanosPerSecond / charTime));
    burstRead_ = std::max(burstReadInterval, burstReadCharacters * charTime);
    burstGap_ = charTime * 3 / 2;
    if (s_.kind != HostKind::serialDevice) return;
    termios t{};
    if (tcgetattr(s_.inFd, &t) != 0) return;
    cfsetispeed(&t, termiosSpeed(baud));
    cfsetospeed(&t, termiosSpeed(baud));
    tcsetattr(s_.inFd, TCSANOW, &t);
}

// A caller whose end has come never holds the UART: what still fits is kept
// for a side that may still read (a socket shut for writing only), the rest
// is dropped.
bool HostLine::canTransmit() { return dead_ || eof_ || out_.size() < outputLimit; }

void HostLine::transmit(std::uint8_t ch, Nanos at) {
    if (dead_) return;  // a line that hung up takes everything and keeps nothing
    if (out_.empty()) outSince_ = at;
    if (out_.size() >= (eof_ ? outputLimit : outputLimit + outputSlack)) return;
    std::string bytes;
    if (s_.utf8)
        cp437ToUtf8(ch, bytes);
    else
        bytes.assign(1, static_cast<char>(ch));
    if (telnet_) {
        for (char c : bytes) telnet_->send(static_cast<std::uint8_t>(c), out_);
        if (telnet_->holdingCr()) crAt_ = at;
    } else {
        out_ += bytes;
    }
}

bool HostLine::receiveWaiting(Nanos& since) {
    if (in_.empty()) return false;
    since = in_.front().at;
    return true;
}

ReceivedChar HostLine::takeReceived() {
    auto c = in_.front().c;
    in_.pop_front();
    return c;
}

std::uint8_t HostLine::modemInputs() {
    if (s_.kind == HostKind::serialDevice && serialLines_) {
        int bits = 0;
        if (ioctl(s_.inFd, TIOCMGET, &bits) != 0) return 0;
        std::uint8_t v = 0;
        if (bits & TIOCM_CTS) v |= lineCts;
        if (bits & TIOCM_DSR) v |= lineDsr;
        if (bits & TIOCM_RNG) v |= lineRi;
        if (bits & TIOCM_CAR) v |= lineDcd;
        return v;
    }
    // The carrier drops only once every byte that came before the end has
    // reached the UART.
    bool alive = !(eof_ && in_.empty());
    return alive ? (lineCts | lineDsr | lineDcd) : lineCts;
}

void HostLine::setModemOutputs(bool dtr, bool rts) {
    if (s_.kind != HostKind::serialDevice || !serialLines_) return;
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (set) ioctl(s_.inFd, TIOCMBIS, &set);
    if (clear) ioctl(s_.inFd, TIOCMBIC, &clear);
}

void HostLine::setBreak(bool on) {
    if (s_.kind == HostKind::serialDevice) ioctl(s_.outFd, on ? TIOCSBRK : TIOCCBRK, 0);
}

void HostLine::deliver(std::uint16_t c, Nanos now) {
    if (s_.utf8 && c != receivedBreak) {
        int b = utf8_.feed(static_cast<std::uint8_t>(c));
        if (b < 0) return;
        c = static_cast<std::uint16_t>(b);
    }
    if (hungUp_) {
        if (leftAfterHangUp_ == 0) return;
        --leftAfterHangUp_;
    }
    if (in_.size() >= inputLimit) {
        overrun_ = true;
        ++lost_;
        return;
    }
    ReceivedChar r = c == receivedBreak ? ReceivedChar{0, lineBreak | lineFramingError}
                                        : ReceivedChar{static_cast<std::uint8_t>(c), 0};
    if (std::exchange(overrun_, false)) r.errors |= lineOverrun;
    in_.push_back({r, now});
}

// Once the line holds all it may, the rest of what was read is lost at once
// (a UTF-8 decoder still needs every byte).
template <class Chars>
void HostLine::deliverAll(const Chars& chars, Nanos now) {
    using Unit = std::make_unsigned_t<typename Chars::value_type>;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (in_.size() >= inputLimit && !s_.utf8 && !hungUp_) {
            lost_ += chars.size() - i;
            overrun_ = true;
            return;
        }
        deliver(static_cast<Unit>(chars[i]), now);
    }
}

void HostLine::feed(Nanos now) {
    if (telnet_) {
        data_.clear();
        auto taken = telnet_->receive(rawIn_.data(), rawIn_.size(), data_);
        rawIn_.erase(0, taken);
        deliverAll(data_, now);
        takeReplies();
    } else {
        deliverAll(rawIn_, now);
        rawIn_.clear();
    }
    if (lost_ > 0) noteCallerBytesLost(std::exchange(lost_, 0));
}

void HostLine::takeReplies() {
    if (telnet_ && telnet_->hasOutput() && out_.size() < outputLimit) telnet_->takeOutput(out_);
}

std::size_t HostLine::readHost(Nanos now) {
    std::size_t got = 0;
    char buf[readChunk];
    readBudget_ = std::min(floodBurst, readBudget_ + static_cast<double>(now - lastRead_) * floodBytesPerSecond /
                                                         static_cast<double>(nanosPerSecond));
    lastRead_ = now;
    drained_ = false;
    for (;;) {
        // Bytes the telnet filter could not take yet (its replies wait for
        // the caller) hold back any further read.
        if (!rawIn_.empty()) feed(now);
        if (!rawIn_.empty() || eof_ || drained_) return got;
        if (hungUp_ && leftAfterHangUp_ == 0) {
            eof_ = true;  // what came past the bound is dropped
            return got;
        }
        // Whatever the UART side holds: a caller's end behind a flood must
        // not wait in the kernels for the line rate.
        readBudgetSpent_ = readBudget_ < 1;
        if (readBudgetSpent_) return got;
        auto want = std::min(sizeof buf, static_cast<std::size_t>(readBudget_));
        if (hungUp_) want = std::min(want, leftAfterHangUp_);
        ssize_t n = s_.kind == HostKind::socket ? recv(s_.inFd, buf, want, MSG_DONTWAIT) : read(s_.inFd, buf, want);
        if (n > 0) {
            readBudget_ -= static_cast<double>(n);
            rawIn_.assign(buf, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
            drained_ = static_cast<std::size_t>(n) < want;  // nothing more is there now
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A terminal in raw mode reads 0 when nothing is waiting; only a
        // hang-up it reports ends it. A socket or pipe ends at its end.
        bool nothingNow = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n == 0 && terminal());
        if (nothingNow && !hungUp_) return got;
        endSeen();  // the end, a reset, a pty whose other side has gone
        return got;
    }
}

// What the caller types once the door has decided to end is the BBS's:
// a line it handed over is not read from then on.
bool HostLine::reading() const { return !(s_.handedOver && endDecided()); }

bool HostLine::terminal() const {
    return s_.kind == HostKind::tty || s_.kind == HostKind::serialDevice || s_.kind == HostKind::ptyMaster;
}

// As after a hang-up seen before the end: what the UART's FIFO and the
// driver's ring would still hold (a second of the line at most) is
// delivered, the rest dropped.
void HostLine::endSeen() {
    if (!eof_ && !hungUp_ && in_.size() > deliveredAfterEnd_) in_.truncate(deliveredAfterEnd_);
    eof_ = true;
}

void HostLine::watchForHangUp() {
    if (hungUp_ || eof_) return;
    pollfd p{s_.inFd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return;
    // Seen: what the UART's FIFO and the driver's receive ring would still
    // hold is delivered (a second of the line at most), the rest is dropped.
    hungUp_ = true;
    if (in_.size() > deliveredAfterEnd_) in_.truncate(deliveredAfterEnd_);
    leftAfterHangUp_ = deliveredAfterEnd_ - in_.size();
}

void HostLine::writeHost() {
    takeReplies();
    while (!out_.empty() && !dead_) {
        ssize_t n = s_.kind == HostKind::socket ? send(s_.outFd, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                                : write(s_.outFd, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
            takeReplies();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeBlocked_ = true;
            return;
        }
        // EPIPE, ECONNRESET and the like: the caller is gone.
        dead_ = true;
        endSeen();
        out_.clear();
        return;
    }
}

void HostLine::advance(Nanos now) {
    // Read when the host said so, when a burst's or a flood's time to read
    // again has come, or when the host has not been asked for a while (the
    // machine has been busy, not asleep).
    bool due = inputReady_ || (pollsInput() ? now >= inputSeen_ + burstRead_ : now >= nextRead_);
    if (due && reading()) {
        inputReady_ = false;
        inputSeen_ = now;
        nextRead_ = now + burstRead_;
        // A socket or pipe that the last read emptied shows its end to the
        // next read; one with more behind, or a terminal, is asked.
        if (terminal() || !drained_) watchForHangUp();
        // A burst: more than one character at once, or one that came within
        // a character time and a half of the last, as a terminal sends a
        // paste or a stream. A key at a time (a caller typing, or waiting for
        // each echo) wakes the machine as it comes; so does the next
        // character once a read found nothing.
        auto got = readHost(now);
        auto seen = clockNow();
        inBurst_ = got > 1 || (got == 1 && seen - lastGot_ <= burstGap_);
        if (got > 0) lastGot_ = seen;
    }
    // A CR that nothing followed goes out alone.
    if (telnet_ && telnet_->holdingCr() && now >= crAt_ + crHold) telnet_->flushCr(out_);
    // What the UART has sent is gathered and goes to the host in one write
    // when the machine is about to sleep, or once the oldest of it has waited
    // writeLag while the machine is busy (not while it takes what fell due
    // as it slept), or when half the queue is full.
    bool writeDue = out_.size() >= outputLimit / 2 || (!clockHeld() && now >= outSince_ + writeLag);
    if (!writeBlocked_ && writeDue) writeHost();
    watchForStall(now);
}

// A caller who sends more than the line takes wakes nobody: what comes is
// read at the machine's own wake-ups, at the flood rate; nor does one whose
// characters come in a burst.
bool HostLine::pollsInput() const {
    return reading() && !eof_ && rawIn_.empty() && in_.size() < inputLimit && !readBudgetSpent_ && !inBurst_;
}

void HostLine::addPollFds(std::vector<pollfd>& fds) const {
    if (pollsInput()) fds.push_back({s_.inFd, POLLIN, 0});
    if (!out_.empty() && !dead_) fds.push_back({s_.outFd, POLLOUT, 0});
}

bool HostLine::hostPolled(std::span<const pollfd> fds) {
    bool ready = false;
    for (auto& p : fds) {
        if (p.fd == s_.inFd && (p.events & POLLIN)) {
            inputSeen_ = clockNow();
            if (p.revents) inputReady_ = true;
        }
        if (p.fd == s_.outFd && (p.events & POLLOUT) && p.revents) writeBlocked_ = false;
        ready |= p.revents != 0;
    }
    return ready;
}

}  // namespace pc
