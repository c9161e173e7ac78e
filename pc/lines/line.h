// The serial side of an emulated UART: what its transmitter sends into, what
// its receiver takes from, and the modem lines between them.
#pragma once
#include <poll.h>

#include <cstdint>
#include <span>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc {

// Modem status inputs, as the MSR's upper bits: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
constexpr std::uint8_t lineCts = 0x10, lineDsr = 0x20, lineRi = 0x40, lineDcd = 0x80;

// Errors that come with a received character, as the LSR shows them (0x04
// is a parity error).
constexpr std::uint8_t lineOverrun = 0x02;  // characters before this one were lost
constexpr std::uint8_t lineFramingError = 0x08, lineBreak = 0x10;

struct ReceivedChar {
    std::uint8_t data = 0;
    std::uint8_t errors = 0;  // LSR bits, as above
};

class Line {
public:
    virtual ~Line() = default;

    // The UART's format changed: one character now takes `charTime`.
    virtual void setFormat(std::int32_t baud, Nanos charTime) = 0;
    // Room for one more character to start leaving the UART; false holds
    // the transmitter between characters (the caller's side is slow).
    virtual bool canTransmit() = 0;
    // A character has left the transmitter completely at `at`. One that has
    // started is taken whatever the line's state.
    virtual void transmit(std::uint8_t ch, Nanos at) = 0;
    // The time from which the next received character is on the wire, if one is.
    virtual bool receiveWaiting(Nanos& since) = 0;
    // Whether another character waits behind the next one (unknown: none).
    virtual bool moreReceiveWaiting() const { return false; }
    virtual ReceivedChar takeReceived() = 0;
    // Host lines hold their bytes until the receiver has room; a wire-driven
    // line delivers at line rate regardless and can overrun the UART.
    virtual bool wireDriven() const { return false; }
    virtual std::uint8_t modemInputs() = 0;
    virtual void setModemOutputs(bool dtr, bool rts) = 0;
    virtual void setBreak(bool on) = 0;

    // Characters accepted but not yet handed to the host.
    virtual bool outputPending() const { return false; }

    // A descriptor of addPollFds is ready: look at the host again.
    virtual void hostReady() {}
    // The machine is about to sleep: what waits for the host goes now.
    virtual void beforeSleep() {}
    // The machine polled the descriptors of addPollFds (among `fds`, with
    // what the host reported); true when one of them was ready.
    virtual bool hostPolled(std::span<const pollfd> fds);
    // Host I/O at a safe point.
    virtual void advance(Nanos now) { (void)now; }
    virtual Nanos nextDeadline() const;
    // When the line must meet the host without a descriptor waking it.
    virtual Nanos wakeDeadline() const { return nextDeadline(); }
    virtual void addPollFds(std::vector<pollfd>& fds) const { (void)fds; }

    // Counts the changes made to the line from outside the machine's safe
    // points (a test's line given characters or modem inputs): the UART then
    // looks again even at the time it last looked.
    std::uint64_t outsideChanges() const { return outsideChanges_; }

protected:
    void noteOutsideChange() {
        ++outsideChanges_;
        ++detail::lineChanges;
    }

private:
    std::uint64_t outsideChanges_ = 0;
};

}  // namespace pc
