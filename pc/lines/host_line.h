// A line to a real caller through host descriptors: a socket, a tty, a pty
// master or a pair of pipes. What the caller sends is read as it comes and
// waits, within a bound, for the UART to take it at the line rate (past the
// bound it is lost as an overrun); the transmitter waits between characters
// while the host cannot take more, and not once the caller's end has come;
// the end of the connection drops the carrier once what came before it has
// been delivered (within a bound: a flood before a hang-up cannot hold the
// node), and a caller whose end has come and who takes nothing more is
// given up.
#pragma once
#include <limits>
#include <memory>
#include <string>

#include "pc/bounded_queue.h"
#include "pc/lines/charset_filter.h"
#include "pc/lines/line.h"
#include "pc/lines/telnet_filter.h"

namespace pc {

enum class HostKind { socket, tty, serialDevice, ptyMaster, stream };

struct HostLineSetup {
    int inFd = -1, outFd = -1;
    HostKind kind = HostKind::stream;
    bool ownsFds = true;
    // The host's descriptor (fd:N, stdio): it goes back as it came, with no
    // shutdown, nothing read once the door has decided to end, and its flags
    // and modes put back.
    bool handedOver = false;
    bool telnet = false;
    bool telnetAgreed = false;  // the host's telnet options stand
    bool utf8 = false;
    std::string linkPath;  // a pty's link, removed at the end
};

// Removes the link at `path` when it still points at `target`: whatever
// someone else put there stays.
void removeOwnLink(const std::string& path, const std::string& target);

class HostLine : public Line {
public:
    explicit HostLine(HostLineSetup setup);
    ~HostLine() override;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    void setFormat(std::int32_t baud, Nanos charTime) override;
    bool canTransmit() override;
    void transmit(std::uint8_t ch, Nanos at) override;
    bool receiveWaiting(Nanos& since) override;
    bool moreReceiveWaiting() const override { return in_.size() > 1; }
    ReceivedChar takeReceived() override;
    std::uint8_t modemInputs() override;
    void setModemOutputs(bool dtr, bool rts) override;
    void setBreak(bool on) override;
    bool outputPending() const override;
    Nanos nextDeadline() const override;
    Nanos wakeDeadline() const override;
    void advance(Nanos now) override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    void hostReady() override {
        inputReady_ = true;
        writeBlocked_ = false;
    }
    bool hostPolled(std::span<const pollfd> fds) override;
    void beforeSleep() override {
        if (!writeBlocked_) writeHost();
    }

private:
    bool terminal() const;
    bool reading() const;
    bool pollsInput() const;
    int unreadByCaller() const;
    void endSeen();
    bool callerEnded() const;
    void watchForStall(Nanos now);
    void watchForHangUp();
    std::size_t readHost(Nanos now);
    void feed(Nanos now);
    void deliver(std::uint16_t c, Nanos now);
    template <class Chars>
    void deliverAll(const Chars& chars, Nanos now);
    void takeReplies();
    void writeHost();

    HostLineSetup s_;
    std::unique_ptr<TelnetFilter> telnet_;
    Utf8Decoder utf8_;
    struct Incoming {
        ReceivedChar c;
        Nanos at;
    };
    BoundedQueue<Incoming> in_;
    std::string rawIn_;  // read, not yet through the telnet filter
    std::string out_;
    bool hungUp_ = false;  // the caller's end is seen; input is bounded from here
    std::size_t leftAfterHangUp_ = 0;
    std::size_t deliveredAfterEnd_;  // what may still come once the end is seen
    bool overrun_ = false;  // characters were lost since the last one kept
    std::uint64_t lost_ = 0;  // and how many, not yet counted for the host
    double readBudget_ = 0;   // bytes that may be read now (see floodBytesPerSecond)
    Nanos lastRead_ = 0;
    bool readBudgetSpent_ = false;
    std::u16string data_;  // what the telnet filter passed on, reused
    bool eof_ = false;   // the caller's side has ended: no more input
    bool dead_ = false;  // nothing more can be written either
    // Input is read when the host says it is ready, while the caller is quiet;
    // once characters come, at most every burstRead (what came meanwhile in
    // one read), until a read finds nothing.
    bool inputReady_ = true;
    bool inBurst_ = false;
    bool drained_ = false;  // the last read took all the host had
    Nanos nextRead_ = 0;
    Nanos inputSeen_ = 0;        // when the host last told about the input, or it was read
    Nanos burstRead_ = 0;        // for the line's rate
    Nanos burstGap_ = 0;         // characters closer than this are a burst
    Nanos lastGot_ = std::numeric_limits<Nanos>::min() / 2;  // the sysop's time of the last read that found any
    bool writeBlocked_ = false;  // the host took no more: wait until it can
    Nanos outSince_ = 0;         // when out_ last became non-empty
    Nanos crAt_ = 0;             // when the telnet CR held left the UART
    std::uint64_t written_ = 0;  // bytes the host took
    // Once the caller's end has come: what the host had taken and what of
    // it the caller had not at the last look, and when either last changed.
    bool stallWatched_ = false;
    std::uint64_t writtenSeen_ = 0;
    int unreadSeen_ = 0;
    Nanos movedAt_ = 0;
    Nanos nextStallLook_ = 0;
    std::uint8_t serialLines_ = 0;
    int keptState_ = -1;  // what the descriptor was, to put back
};

}  // namespace pc
