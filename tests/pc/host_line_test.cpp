// The host line against a real socket pair: what it reads ahead of the UART,
// what it holds back, when the carrier drops, and what it leaves of a
// descriptor the BBS handed over.
#include "pc/lines/host_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pc/host_status.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "tests/support/host_tools.h"

namespace {

using namespace std::string_literals;

class HostLineTest : public testing::Test {
protected:
    int peer = -1;
    std::unique_ptr<pc::HostLine> line;
    pc::Nanos t = 0;

    void open(bool telnet) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[0];
        // A small send buffer: what the door cannot send stays with it.
        int small = 4096;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        pc::HostLineSetup s;
        s.inFd = s.outFd = sv[1];
        s.kind = pc::HostKind::socket;
        s.telnet = telnet;
        line = std::make_unique<pc::HostLine>(s);
        doorFd = sv[1];
    }
    void TearDown() override {
        line.reset();
        if (peer >= 0) close(peer);
        peer = -1;
    }
    // What the peer can put into the kernel at once, up to `limit`.
    std::size_t send(const std::string& pattern, std::size_t limit) {
        std::string chunk;
        while (chunk.size() < 16384) chunk += pattern;
        std::size_t sent = 0;
        while (sent < limit) {
            auto n = ::send(peer, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    void run(int steps) {
        for (int i = 0; i < steps; ++i) {
            t += 1'000'000;
            line->hostReady();
            line->advance(t);
        }
    }
    std::string take() {
        std::string got;
        pc::Nanos since;
        while (line->receiveWaiting(since)) got += static_cast<char>(line->takeReceived().data);
        return got;
    }
    int unread() const {
        int n = 0;
        ioctl(doorFd, FIONREAD, &n);
        return n;
    }
    int doorFd = -1;
};

// What the caller sends is read as it comes: 4096 characters wait for the
// UART, the rest is lost, counted, and the next character kept carries the
// overrun. A paste that fits arrives whole.
TEST_F(HostLineTest, AFloodIsReadAsItComesAndWhatTheLineCannotHoldIsLost) {
    struct Case {
        bool telnet;
        std::size_t limit;
    };
    for (auto c : {Case{false, 4096}, Case{false, 1u << 20}, Case{true, 1u << 20}}) {
        SCOPED_TRACE(testing::Message() << "telnet " << c.telnet << ", " << c.limit << " bytes offered");
        pc::resetHostStatus();
        open(c.telnet);
        std::string pattern;
        for (int i = 0; i < 1000; ++i) pattern += static_cast<char>('a' + i % 26);
        auto sent = send(pattern, c.limit);
        ASSERT_GE(sent, 4096u);
        for (int i = 0; i < 1000 && unread() > 0; ++i) run(1);
        EXPECT_EQ(unread(), 0) << "nothing waits in the kernel";
        std::string got;
        bool overrun = false;
        pc::Nanos since;
        while (line->receiveWaiting(since)) {
            auto r = line->takeReceived();
            overrun |= (r.errors & pc::lineOverrun) != 0;
            got += static_cast<char>(r.data);
        }
        std::string expected;
        while (expected.size() < 4096) expected += pattern;
        EXPECT_EQ(got, expected.substr(0, std::min<std::size_t>(4096, sent)));
        EXPECT_FALSE(overrun);
        EXPECT_EQ(pc::callerBytesLost(), sent - got.size());
        if (sent > 4096) {
            send("next", 4);
            run(1);
            auto r = line->takeReceived();
            EXPECT_EQ(r.data, 'n');
            EXPECT_EQ(r.errors, pc::lineOverrun) << "the first character after the loss";
            EXPECT_EQ(line->takeReceived().errors, 0);
        }
        TearDown();
    }
}

// A caller that stops reading holds the UART; once the caller's end has come
// (here a socket shut for writing), it never does: what fits is still kept,
// the rest is dropped.
TEST_F(HostLineTest, TheCallersEndReleasesTheTransmitter) {
    open(false);
    int sent = 0;
    for (; sent < 100000 && line->canTransmit(); ++sent) {
        line->transmit('x', t);
        run(1);
    }
    ASSERT_FALSE(line->canTransmit()) << "held after " << sent;
    shutdown(peer, SHUT_WR);
    run(2);
    EXPECT_TRUE(line->canTransmit());
    for (int i = 0; i < 100000; ++i) line->transmit('y', t);
    run(1);
    std::size_t got = 0;
    char buf[4096];
    for (ssize_t n; (n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
        got += static_cast<std::size_t>(n);
        run(1);
    }
    EXPECT_GE(got, static_cast<std::size_t>(sent));
    EXPECT_LT(got, static_cast<std::size_t>(sent) + 8192) << "bounded: what did not fit was dropped";
}

// What the UART sent is gathered and written to the host in one piece; a
// caller who reads slowly (700 bytes at a time) lets the socket take only
// part of it. The rest goes next time: every byte arrives, once, in order.
TEST_F(HostLineTest, ASlowReaderGetsEveryByteInOrder) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        open(telnet);
        std::string text;
        for (int i = 0; text.size() < 60000; ++i) text += std::to_string(i) + ",";
        std::string wire;
        std::size_t sent = 0;
        bool partial = false;
        char buf[700];
        for (int step = 0; step < 100000 && wire.size() < text.size() + (telnet ? 12 : 0); ++step) {
            for (int k = 0; k < 2000 && sent < text.size() && line->canTransmit(); ++k)
                line->transmit(static_cast<std::uint8_t>(text[sent++]), t);
            run(1);
            int queued = 0;
            ioctl(peer, FIONREAD, &queued);
            partial |= queued > static_cast<int>(sizeof buf);
            auto n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) wire.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(partial) << "the reader fell behind";
        if (telnet) {
            EXPECT_EQ(wire.substr(0, 12), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
        }
        EXPECT_TRUE(wire.substr(telnet ? 12 : 0) == text) << wire.size() << " bytes of " << text.size();
        TearDown();
    }
}

// A caller who shuts its side for writing and never reads holds the end
// only for shutdown's wait (100 ticks, 5.49 seconds) from the moment nothing
// moves any more; one who still reads, however slowly, is waited for.
TEST_F(HostLineTest, ACallerWhoseEndHasComeAndWhoTakesNothingIsGivenUp) {
    for (bool reads : {false, true}) {
        SCOPED_TRACE(reads ? "reading once a second" : "never reading");
        open(false);
        for (int i = 0; i < 20000; ++i) line->transmit('x', t);
        run(10);
        shutdown(peer, SHUT_WR);
        char buf[4096];
        bool pendingAt5s = false;
        pc::Nanos givenUpAt = -1;
        auto endAt = t;
        for (int ms = 1; ms <= 12000 && givenUpAt < 0; ++ms) {
            if (reads && ms % 1000 == 0) {
                ASSERT_GT(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 0);
            }
            line->transmit('y', t);  // the door goes on sending
            run(1);
            if (ms == 5000) pendingAt5s = line->outputPending();
            if (!line->outputPending()) givenUpAt = t - endAt;
        }
        EXPECT_TRUE(pendingAt5s);
        if (reads) {
            EXPECT_LT(givenUpAt, 0) << "given up after " << givenUpAt / 1'000'000 << " ms";
        } else {
            EXPECT_GE(givenUpAt, 5'494'000'000);
            EXPECT_LE(givenUpAt, 5'760'000'000);
            EXPECT_TRUE(line->canTransmit());
        }
        TearDown();
    }
}

TEST_F(HostLineTest, RepliesTheCallerDoesNotTakeStopReadingIt) {
    open(true);
    send("\xff\xfd\x01\xff\xfe\x01"s, 4u << 20);
    run(200);
    EXPECT_GT(unread(), 0) << "the door stopped reading the caller";
    EXPECT_TRUE(line->outputPending());
}

// A key at a time keeps the caller's socket watched, so the next key wakes
// the machine as it comes; characters that come together are a burst, and
// what follows is read 16 ms later in one read.
TEST_F(HostLineTest, AKeyAtATimeIsWatchedForAndABurstIsReadLater) {
    open(false);
    line->setFormat(115200, 86'805);
    auto watched = [&] {
        std::vector<pollfd> fds;
        line->addPollFds(fds);
        return std::any_of(fds.begin(), fds.end(), [&](auto& p) { return p.fd == doorFd && (p.events & POLLIN); });
    };
    ASSERT_EQ(::send(peer, "a", 1, MSG_NOSIGNAL), 1);
    run(1);
    EXPECT_TRUE(watched()) << "one key";
    EXPECT_EQ(line->wakeDeadline(), pc::never);
    ASSERT_EQ(::send(peer, "bc", 2, MSG_NOSIGNAL), 2);
    run(1);
    EXPECT_FALSE(watched()) << "a burst";
    EXPECT_EQ(line->wakeDeadline(), t + 16'000'000);
    EXPECT_EQ(take(), "abc");
}

// Without binary a telnet CR waits for what follows it: an LF goes out right
// behind it, and a CR that nothing follows leaves as CR NUL 50 ms later.
TEST_F(HostLineTest, TelnetCrWaitsForItsLineFeed) {
    open(true);
    run(1);
    char buf[256];
    ASSERT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 12) << "the offers";
    line->transmit('\r', t);
    line->transmit('\n', t);
    line->transmit('\r', t);
    run(49);
    ASSERT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 2);
    EXPECT_EQ(std::string(buf, 2), "\r\n");
    EXPECT_TRUE(line->outputPending()) << "the end waits for the CR";
    EXPECT_EQ(line->nextDeadline(), t - 49'000'000 + 50'000'000);
    run(1);
    ASSERT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 2);
    EXPECT_EQ(std::string(buf, 2), "\r\0"s);
}

// The caller sends, then hangs up. The carrier stays until what it sent has
// been delivered, as far as a FIFO and one receive ring (16 + 1000 bytes)
// hold and the line carries in a second (120 characters at 1200 bit/s);
// past that the rest is dropped and the carrier goes at once.
TEST_F(HostLineTest, AHangUpDropsTheCarrierAfterWhatCameBeforeIt) {
    struct Case {
        std::size_t sent, delivered;
        std::int32_t baud;  // 0: the format never set
    };
    for (auto c : {Case{100, 100, 0}, Case{1016, 1016, 0}, Case{40000, 1016, 0}, Case{40000, 1016, 38400},
                   Case{100, 100, 1200}, Case{40000, 120, 1200}}) {
        open(false);
        if (c.baud) line->setFormat(c.baud, pc::nanosPerSecond * 10 / c.baud);
        std::string bytes;
        for (std::size_t i = 0; i < c.sent; ++i) bytes += static_cast<char>('a' + i % 26);
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        close(peer);
        peer = -1;
        std::string got;
        bool dropped = false;
        for (int i = 0; i < 100000 && !dropped; ++i) {
            run(1);
            pc::Nanos since;
            bool waiting = line->receiveWaiting(since);
            dropped = !(line->modemInputs() & pc::lineDcd);
            if (dropped)
                EXPECT_FALSE(waiting) << "the carrier dropped with bytes still to deliver, after " << got.size();
            else if (waiting)
                got += static_cast<char>(line->takeReceived().data);  // one a step, as a UART takes them
        }
        EXPECT_TRUE(dropped);
        EXPECT_EQ(got, bytes.substr(0, c.delivered)) << c.sent << " sent at " << c.baud;
        TearDown();
    }
}

// A caller who resets the connection takes nothing more: the line has
// nothing left to send, whether the door's output still waited in the line
// or only in the kernel, unacknowledged (the caller read nothing), so the
// door's end does not wait out the drain's bound for it.
TEST(ResetLineTest, ACallerWhoResetsTakesNothingMore) {
    for (bool inTheLine : {true, false}) {
        SCOPED_TRACE(inTheLine ? "output waiting in the line" : "output waiting in the kernel");
        int listener = testing_support::bindLoopback(0);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(listen(listener, 1), 0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), len), 0);
        int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(door, 0);
        close(listener);
        if (inTheLine) setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        pc::HostLineSetup s;
        s.inFd = s.outFd = door;
        s.kind = pc::HostKind::socket;
        pc::HostLine line(s);
        pc::Nanos t = 0;
        auto run = [&](int steps) {
            for (int i = 0; i < steps; ++i) {
                t += 1'000'000;
                line.hostReady();
                line.advance(t);
            }
        };
        auto unacknowledged = [&] {
            int n = 0;
            ioctl(door, SIOCOUTQ, &n);
            return n;
        };
        // The caller reads nothing: its window fills, and the door's
        // output stays behind it.
        for (int i = 0; i < 2000 && line.canTransmit() && (inTheLine || unacknowledged() == 0); ++i) {
            for (int k = 0; k < 1000; ++k) line.transmit('x', t);
            run(5);
        }
        ASSERT_EQ(line.canTransmit(), !inTheLine);
        ASSERT_GT(unacknowledged(), 0);
        ASSERT_TRUE(line.outputPending());
        linger reset{1, 0};
        setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(caller);
        run(3);
        EXPECT_FALSE(line.outputPending());
        EXPECT_TRUE(line.canTransmit()) << "the UART is never held";
        EXPECT_FALSE(line.modemInputs() & pc::lineDcd) << "the carrier has dropped";
    }
}

// The host keeps its own copy of the socket it handed over. The door's end
// is not felt there, and what the caller types once the door has decided to
// end stays for the host. A connection of the door's own is shut down.
TEST(HandedOverLineTest, TheHostsSocketIsOnlyClosed) {
    for (bool handed : {true, false}) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int caller = sv[0], hostCopy = dup(sv[1]);
        pc::HostLineSetup s;
        s.inFd = s.outFd = sv[1];
        s.kind = pc::HostKind::socket;
        s.handedOver = handed;
        auto line = std::make_unique<pc::HostLine>(s);
        pc::Nanos t = 0;
        auto run = [&] {
            for (int i = 0; i < 50; ++i) {
                t += 1'000'000;
                line->hostReady();
                line->advance(t);
            }
        };
        ASSERT_EQ(write(caller, "a", 1), 1);
        run();
        pc::Nanos since;
        ASSERT_TRUE(line->receiveWaiting(since));
        EXPECT_EQ(line->takeReceived().data, 'a');
        pc::noteDoorEnd(pc::DoorEnd::normal);
        ASSERT_EQ(write(caller, "k", 1), 1);
        run();
        line.reset();
        pollfd p{caller, POLLIN | POLLRDHUP, 0};
        EXPECT_EQ(poll(&p, 1, 0) > 0, !handed) << (handed ? "the caller sees no end" : "the door's end reaches the caller");
        if (handed) {
            char c = 0;
            EXPECT_EQ(recv(hostCopy, &c, 1, MSG_DONTWAIT), 1);
            EXPECT_EQ(c, 'k') << "the key is the BBS's";
            ASSERT_EQ(write(hostCopy, "m", 1), 1);
            EXPECT_EQ(recv(caller, &c, 1, MSG_DONTWAIT), 1) << "the BBS goes on with its caller";
        }
        close(caller);
        close(hostCopy);
        pc::resetHostStatus();
        pc::resetProgramEnd();
    }
}

// A pty the BBS handed over, as standard input and output that are open
// files of their own, or as one inherited descriptor the door closes: the
// door changes their flags and modes for the run, and the BBS finds them
// as they were.
TEST(HandedOverLineTest, FlagsAndModesComeBack) {
    for (bool stdio : {true, false}) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        int in = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int out = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        termios before{}, during{}, after{};
        tcgetattr(in, &before);
        int inFlags = fcntl(in, F_GETFL), outFlags = fcntl(out, F_GETFL);
        pc::HostLineSetup s;
        s.inFd = stdio ? in : dup(in);
        s.outFd = stdio ? out : s.inFd;
        s.kind = pc::HostKind::tty;
        s.ownsFds = !stdio;
        s.handedOver = true;
        auto line = std::make_unique<pc::HostLine>(s);
        tcgetattr(in, &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw for the run";
        EXPECT_TRUE(fcntl(in, F_GETFL) & O_NONBLOCK);
        line.reset();
        tcgetattr(in, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "stdio " << stdio;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << "stdio " << stdio;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << "stdio " << stdio;
        EXPECT_EQ(fcntl(in, F_GETFL), inFlags) << "stdio " << stdio;
        EXPECT_EQ(fcntl(out, F_GETFL), outFlags) << "stdio " << stdio;
        for (int fd : {in, out, master}) close(fd);
    }
}

}  // namespace
