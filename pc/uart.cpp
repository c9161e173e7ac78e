#include "pc/uart.h"

#include <algorithm>

#include "pc/interrupts.h"
#include "pc/pic.h"
#include "pc/uart_registers.h"

namespace pc {
namespace {

using namespace uart;

// Past a burst's first FIFO's worth, what was sent reaches the host this late
// at most: a long screen goes some 250 times a second, and its end is no
// later than this (the caller sees the line's rate within a per cent or two).
// A pause longer than this starts a new burst (a typist's keys come further
// apart: the answer to each is a burst of its own).
constexpr Nanos outputLag = 4 * 1'000'000;
// In a burst of received characters the main flow meets every this many, as
// a FIFO's trigger level would have its service run.
constexpr int receivedPerMeet = 16;

Nanos characterTime(std::uint16_t divisor, std::uint8_t lcr) {
    // Half-bits: start, data, parity and stop bits (1.5 stop bits with 5 data bits).
    int data = 5 + (lcr & lcr::WLS);
    int halfBits = 2 * (1 + data) + ((lcr & lcr::PEN) ? 2 : 0);
    halfBits += (lcr & lcr::STB) ? (data == 5 ? 3 : 4) : 2;
    auto d = divisor == 0 ? 1 : divisor;
    return static_cast<Nanos>(halfBits) * d * nanosPerSecond / (2 * baudClock);
}

}  // namespace

Uart::Uart(UartKind kind, std::uint16_t base, int irq, std::unique_ptr<Line> line)
    : kind_(kind), base_(base), irq_(irq), line_(std::move(line)) {
    updateFormat();
    msr_ = modemInputs();
    claimPorts(base_, registerCount, this);
    attachDevice(this);
}

Uart::~Uart() {
    detachDevice(this);
    releasePorts(base_, registerCount);
}

std::uint8_t Uart::modemInputs() {
    if (loopback()) {
        std::uint8_t v = 0;
        if (mcr_ & mcr::RTS) v |= msr::CTS;
        if (mcr_ & mcr::DTR) v |= msr::DSR;
        if (mcr_ & mcr::OUT1) v |= msr::RI;
        if (mcr_ & mcr::OUT2) v |= msr::DCD;
        return v;
    }
    return line_->modemInputs() & msr::LINES;
}

void Uart::updateModemStatus() {
    auto now = modemInputs();
    auto old = msr_ & msr::LINES;
    std::uint8_t deltas = msr_ & msr::DELTAS;
    if ((now ^ old) & msr::CTS) deltas |= msr::DCTS;
    if ((now ^ old) & msr::DSR) deltas |= msr::DDSR;
    if ((old & msr::RI) && !(now & msr::RI)) deltas |= msr::TERI;
    if ((now ^ old) & msr::DCD) deltas |= msr::DDCD;
    msr_ = static_cast<std::uint8_t>(now | deltas);
}

void Uart::updateFormat() {
    charTime_ = characterTime(divisor_, lcr_);
    line_->setFormat(baudClock / (divisor_ == 0 ? 1 : divisor_), charTime_);
}

std::uint8_t Uart::interruptId() const {
    std::uint8_t fifoBits = 0;
    if (fifoOn_ && kind_ == UartKind::u16550A) fifoBits = iir::FIFOS_ENABLED;
    if (fifoOn_ && kind_ == UartKind::u16550) fifoBits = iir::FIFO_ENABLED_16550;
    if ((ier_ & ier::ELSI) && (lsr_ & lsr::LINE_STATUS)) return fifoBits | iir::RECEIVER_LINE_STATUS;
    if (ier_ & ier::ERBFI) {
        bool full = hasFifo() ? rx_.size() >= trigger_ : !rx_.empty();
        if (full) return fifoBits | iir::RECEIVED_DATA;
        if (hasFifo() && timeoutPending_) return fifoBits | iir::CHARACTER_TIMEOUT;
    }
    if ((ier_ & ier::ETBEI) && threPending_) return fifoBits | iir::THR_EMPTY;
    if ((ier_ & ier::EDSSI) && (msr_ & msr::DELTAS)) return fifoBits | iir::MODEM_STATUS;
    return fifoBits | iir::NO_INTERRUPT;
}

void Uart::updateIrq() {
    bool output = (interruptId() & iir::NO_INTERRUPT) == 0;
    bool level = output && (mcr_ & mcr::OUT2) && !loopback();
    if (level != irqLevel_) {
        irqLevel_ = level;
        setIrqLine(irq_, level);
    }
}

void Uart::receiveChar(ReceivedChar c, Nanos at) {
    rxBurst_ = at > lastRxDone_ + charTime_ ? 1 : rxBurst_ + 1;
    lastRxDone_ = at;
    lastRxActivity_ = at;
    timeoutPending_ = false;
    if (rx_.size() >= rxCapacity()) {
        lsr_ |= lsr::OE;
        if (!hasFifo()) rx_.back() = c;
    } else {
        rx_.push_back(c);
    }
    // A line that lost characters before this one shows it as an overrun.
    lsr_ |= c.errors & (lsr::CHARACTER_ERRORS | lsr::OE);
    if (hasFifo() && (c.errors & lsr::CHARACTER_ERRORS)) lsr_ |= lsr::RCVR_FIFO_ERROR;
    lsr_ |= lsr::DR;
}

void Uart::resetReceiveFifo() {
    rx_.clear();
    timeoutPending_ = false;
    lsr_ &= static_cast<std::uint8_t>(~(lsr::DR | lsr::RCVR_FIFO_ERROR));
}

void Uart::resetTransmitFifo() {
    tx_.clear();
    // The character in the shift register still goes out; THR is empty now.
    if (!(lsr_ & lsr::THRE)) {
        lsr_ |= lsr::THRE;
        threPending_ = true;
    }
}

// A line that cannot take more holds the transmitter between characters:
// the next one stays in THR until the line has room. One that has started
// always finishes at its time.
void Uart::startTransmit(Nanos at) {
    if (shiftBusy_ || tx_.empty()) return;
    if (!loopback() && !line_->canTransmit()) return;
    shiftNext(at);
}

void Uart::shiftNext(Nanos at) {
    // Only the word length's data bits go out; the others are never sent.
    shift_ = static_cast<std::uint8_t>(tx_.front() & (0xFF >> (3 - (lcr_ & lcr::WLS))));
    tx_.pop_front();
    shiftBusy_ = true;
    shiftDone_ = at + charTime_;
    txBurst_ = at > lastShiftDone_ + outputLag ? 1 : txBurst_ + 1;
    lsr_ &= static_cast<std::uint8_t>(~lsr::TEMT);
    if (tx_.empty()) {
        lsr_ |= lsr::THRE;
        threPending_ = true;
    }
}

void Uart::advance(Nanos now) {
    // Catching up on what fell due while the machine slept, the host is left
    // alone: what the line carried meanwhile goes to it once, at the end.
    bool hostIo = !clockHeld();
    // The safe points of an interrupt service come at one time, each after a
    // status read that moves nothing: most have nothing to do. The host brings
    // nothing new at a time the line has already met it.
    if (now == settledAt_ && (settledWithHost_ || !hostIo) && !unsettled_ &&
        line_->outsideChanges() == seenOutsideChanges_)
        return;
    nextKnown_ = false;
    if (hostIo) {
        line_->advance(now);
        lastHostIo_ = now;
    }
    bool moved = false;
    bool changed = true;
    while (changed) {
        changed = false;
        // Transmitter: characters leave one per character time; one the line
        // held starts when it has room again.
        if (shiftBusy_ && shiftDone_ <= now) {
            if (loopback()) {
                // Received in this same pass: the loop holds one at a time.
                if (!looped_.full()) looped_.push_back({shiftDone_, shift_});
            } else {
                line_->transmit(shift_, shiftDone_);
            }
            shiftBusy_ = false;
            lastShiftDone_ = shiftDone_;
            startTransmit(shiftDone_);
            if (!shiftBusy_ && tx_.empty()) lsr_ |= lsr::TEMT;
            changed = true;
        } else if (!shiftBusy_ && !tx_.empty()) {
            startTransmit(now);
            changed = shiftBusy_;
        }
        // Receiver, whatever the transmitter does: one character per
        // character time, from the loop or the line.
        Nanos done = 0;
        if (loopback()) {
            if (!looped_.empty() && looped_.front().first <= now) {
                receiveChar(ReceivedChar{looped_.front().second, 0}, looped_.front().first);
                looped_.pop_front();
                changed = true;
            }
        } else if (receiveDue(done) && done <= now) {
            receiveChar(line_->takeReceived(), done);
            changed = true;
        }
        moved |= changed;
    }
    // What the transmitter finished goes to the host now; that may make
    // room for a character the line held.
    if (hostIo) {
        line_->advance(now);
        if (!shiftBusy_) startTransmit(now);
    }
    // Character time-out: bytes wait in the FIFO, nothing moved for four character times.
    if (hasFifo() && !rx_.empty() && !timeoutPending_ && lastRxActivity_ + 4 * charTime_ <= now) {
        timeoutPending_ = true;
        moved = true;
    }
    // Register accesses update the interrupt output themselves; the modem
    // inputs change with the host or with what the receiver took.
    if (hostIo || moved) {
        updateModemStatus();
        updateIrq();
    }
    settledAt_ = now;
    settledWithHost_ = hostIo;
    unsettled_ = false;
    seenOutsideChanges_ = line_->outsideChanges();
}

// When the next character from the line is complete, if there is one and room for it.
bool Uart::receiveDue(Nanos& done) const {
    Nanos since = 0;
    if (loopback() || !line_->receiveWaiting(since)) return false;
    if (rx_.size() >= rxCapacity() && !line_->wireDriven()) return false;
    done = std::max(since, lastRxDone_ + charTime_);
    return true;
}

Nanos Uart::nextDeadline() const {
    if (nextKnown_ && nextOutsideChanges_ == line_->outsideChanges()) return next_;
    Nanos d = line_->nextDeadline();
    if (shiftBusy_) d = std::min(d, shiftDone_);
    if (!looped_.empty()) d = std::min(d, looped_.front().first);
    if (Nanos done = 0; receiveDue(done)) d = std::min(d, done);
    if (hasFifo() && !rx_.empty() && !timeoutPending_) d = std::min(d, lastRxActivity_ + 4 * charTime_);
    next_ = d;
    nextKnown_ = true;
    nextOutsideChanges_ = line_->outsideChanges();
    return d;
}

// Whether the main flow meets the character now shifting out when it has
// left: it ends what was queued (the main flow may have more), or THR
// empties then with no interrupt service to refill it.
bool Uart::transmitMet() const {
    bool serviced = (ier_ & ier::ETBEI) && (mcr_ & mcr::OUT2) && !loopback() && interruptsEnabled();
    return tx_.empty() || (tx_.size() == 1 && !serviced);
}

// Whether the main flow meets the next received character, complete at
// `done`: the first of a burst, every FIFO's worth after it, and the last the
// line holds now. Those between are taken together.
bool Uart::receiveMet(Nanos done) const {
    int place = done > lastRxDone_ + charTime_ ? 1 : rxBurst_ + 1;
    return place == 1 || place % receivedPerMeet == 0 || !line_->moreReceiveWaiting();
}

// Met at their own time: the end of what was queued, THR emptying when no
// interrupt service can refill it, received characters as above, looped
// characters and the character time-out.
Nanos Uart::meetDeadline() const {
    Nanos d = never;
    if (shiftBusy_ && transmitMet()) d = shiftDone_;
    if (!looped_.empty()) d = std::min(d, looped_.front().first);
    if (Nanos done = 0; receiveDue(done) && receiveMet(done)) d = std::min(d, done);
    if (hasFifo() && !rx_.empty() && !timeoutPending_) d = std::min(d, lastRxActivity_ + 4 * charTime_);
    return d;
}

// The host is woken for: each character of a burst's first FIFO's worth (a
// short echo reaches the caller at its line time), the end of what was
// queued, and past that the burst's characters every outputLag; the last
// received character the line holds; what the line needs of the host
// itself; looped characters and the character time-out (test lines).
Nanos Uart::wakeDeadline() const {
    Nanos d = line_->wakeDeadline();
    if (shiftBusy_) {
        bool exact = txBurst_ <= static_cast<int>(fifoSize) || transmitMet();
        d = std::min(d, exact ? shiftDone_ : std::max(shiftDone_, lastHostIo_ + outputLag));
    }
    if (!looped_.empty()) d = std::min(d, looped_.front().first);
    if (Nanos done = 0; receiveDue(done) && !line_->moreReceiveWaiting()) d = std::min(d, done);
    if (hasFifo() && !rx_.empty() && !timeoutPending_) d = std::min(d, lastRxActivity_ + 4 * charTime_);
    return d;
}

bool Uart::outputPending() const { return shiftBusy_ || !tx_.empty() || line_->outputPending(); }

void Uart::addPollFds(std::vector<pollfd>& fds) const { line_->addPollFds(fds); }

std::uint8_t Uart::readPort(std::uint16_t port) {
    auto now = pc::now();
    nextKnown_ = false;
    std::uint8_t v = 0xFF;
    switch (port - base_) {
    case RBR:
        if (lcr_ & lcr::DLAB) {
            v = static_cast<std::uint8_t>(divisor_);
        } else {
            // A full receiver may have kept a character waiting: there is
            // room for it now.
            if (rx_.size() >= rxCapacity()) unsettle();
            v = rx_.empty() ? 0 : rx_.front().data;
            if (!rx_.empty()) {
                rx_.pop_front();
                // An interrupt service took it for the main flow.
                if (!interruptsEnabled()) noteArrival();
            }
            if (rx_.empty()) lsr_ &= static_cast<std::uint8_t>(~lsr::DR);
            lastRxActivity_ = now;
            timeoutPending_ = false;
        }
        break;
    // Reads that change nothing leave the interrupt output as it is.
    case IER: return (lcr_ & lcr::DLAB) ? static_cast<std::uint8_t>(divisor_ >> 8) : (ier_ & ier::ALL);
    case IIR:
        v = interruptId();
        if ((v & (iir::ID | iir::NO_INTERRUPT)) == iir::THR_EMPTY) threPending_ = false;
        break;
    case LCR: return lcr_;
    case MCR: return mcr_ & mcr::ALL;
    case LSR: {
        // On a real UART the holding register empties within a character
        // time whatever the far end does, and code that runs with interrupts
        // off waits for it so (an interrupt service sending at once): to
        // such a wait, a line that holds the transmitter lets the next
        // character go.
        if (!interruptsEnabled() && !shiftBusy_ && !tx_.empty()) shiftNext(now);
        v = lsr_;
        lsr_ &= static_cast<std::uint8_t>(~lsr::LINE_STATUS);
        if (lsr_ & lsr::RCVR_FIFO_ERROR) {
            bool errorsLeft = false;
            for (std::size_t i = 0; i < rx_.size(); ++i) errorsLeft |= (rx_[i].errors & lsr::CHARACTER_ERRORS) != 0;
            if (!errorsLeft) lsr_ &= static_cast<std::uint8_t>(~lsr::RCVR_FIFO_ERROR);
        }
        break;
    }
    case MSR:
        updateModemStatus();
        v = msr_;
        msr_ &= msr::LINES;
        break;
    case SCR: return kind_ == UartKind::u8250B ? 0xFF : scr_;
    default: break;
    }
    updateIrq();
    return v;
}

void Uart::writePort(std::uint16_t port, std::uint8_t value) {
    auto now = pc::now();
    nextKnown_ = false;
    // A character for the transmitter starts here if it can, and the
    // interrupt enables act below: neither makes anything due at this time.
    // The other registers change the format, the outputs or the FIFOs.
    auto reg = port - base_;
    if (!((reg == THR || reg == IER) && !(lcr_ & lcr::DLAB)) && reg != SCR) unsettle();
    switch (reg) {
    case THR:
        if (lcr_ & lcr::DLAB) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            updateFormat();
        } else {
            if (tx_.size() < txCapacity())
                tx_.push_back(value);
            else if (!hasFifo())
                tx_.back() = value;  // a write over a full holding register replaces it
            lsr_ &= static_cast<std::uint8_t>(~(lsr::THRE | lsr::TEMT));
            threPending_ = false;
            startTransmit(now);
        }
        break;
    case IER:
        if (lcr_ & lcr::DLAB) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
            updateFormat();
        } else {
            // THR empty is raised again when its enable goes on while THR is empty.
            if (!(ier_ & ier::ETBEI) && (value & ier::ETBEI) && (lsr_ & lsr::THRE)) threPending_ = true;
            if (!(value & ier::ETBEI)) threPending_ = false;
            ier_ = value & ier::ALL;
        }
        break;
    case FCR:
        if (kind_ == UartKind::u16550 || kind_ == UartKind::u16550A) {
            // Turning the FIFOs on or off resets both; the reset bits clear themselves.
            bool enable = value & fcr::FIFO_ENABLE;
            bool changed = enable != fifoOn_;
            fifoOn_ = enable;
            if (changed || (enable && (value & fcr::RCVR_FIFO_RESET))) resetReceiveFifo();
            if (changed || (enable && (value & fcr::XMIT_FIFO_RESET))) resetTransmitFifo();
            if (enable) {
                static const std::uint8_t levels[4] = {1, 4, 8, 14};
                trigger_ = levels[(value & fcr::RCVR_TRIGGER) >> fcr::RCVR_TRIGGER_SHIFT];
            }
        }
        break;
    case LCR: {
        bool wasBreak = lcr_ & lcr::SET_BREAK;
        lcr_ = value;
        updateFormat();
        bool breakOn = value & lcr::SET_BREAK;
        if (wasBreak != breakOn && !loopback()) line_->setBreak(breakOn);
        break;
    }
    case MCR: {
        bool wasLoop = loopback();
        mcr_ = value & mcr::ALL;
        if (loopback())
            line_->setModemOutputs(false, false);
        else
            line_->setModemOutputs(mcr_ & mcr::DTR, mcr_ & mcr::RTS);
        if (wasLoop && !loopback()) looped_.clear();
        updateModemStatus();
        break;
    }
    case SCR: scr_ = value; break;
    default: break;
    }
    updateIrq();
}

}  // namespace pc
