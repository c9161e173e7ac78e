#include "pc/uart.h"

#include <algorithm>

#include "pc/pic.h"

namespace pc {
namespace {

Nanos characterTime(std::uint16_t divisor, std::uint8_t lcr) {
    // Half-bits: start, data, parity and stop bits (1.5 stop bits with 5 data bits).
    int data = 5 + (lcr & 3);
    int halfBits = 2 * (1 + data) + ((lcr & 0x08) ? 2 : 0);
    halfBits += (lcr & 0x04) ? (data == 5 ? 3 : 4) : 2;
    auto d = divisor == 0 ? 1 : divisor;
    return static_cast<Nanos>(halfBits) * d * nanosPerSecond / (2 * 115200);
}

}  // namespace

Uart::Uart(UartKind kind, std::uint16_t base, int irq, std::unique_ptr<Line> line)
    : kind_(kind), base_(base), irq_(irq), line_(std::move(line)) {
    updateFormat();
    msr_ = modemInputs();
    claimPorts(base_, 8, this);
    attachDevice(this);
}

Uart::~Uart() {
    detachDevice(this);
    releasePorts(base_, 8);
}

std::uint8_t Uart::modemInputs() {
    if (loopback()) {
        std::uint8_t v = 0;
        if (mcr_ & 0x02) v |= lineCts;
        if (mcr_ & 0x01) v |= lineDsr;
        if (mcr_ & 0x04) v |= lineRi;
        if (mcr_ & 0x08) v |= lineDcd;
        return v;
    }
    return line_->modemInputs() & 0xF0;
}

void Uart::updateModemStatus() {
    auto now = modemInputs();
    auto old = msr_ & 0xF0;
    std::uint8_t deltas = msr_ & 0x0F;
    if ((now ^ old) & lineCts) deltas |= 0x01;
    if ((now ^ old) & lineDsr) deltas |= 0x02;
    if ((old & lineRi) && !(now & lineRi)) deltas |= 0x04;
    if ((now ^ old) & lineDcd) deltas |= 0x08;
    msr_ = static_cast<std::uint8_t>(now | deltas);
}

void Uart::updateFormat() {
    charTime_ = characterTime(divisor_, lcr_);
    line_->setFormat(115200 / (divisor_ == 0 ? 1 : divisor_), charTime_);
}

std::uint8_t Uart::interruptId() const {
    std::uint8_t fifoBits = 0;
    if (fifoOn_ && kind_ == UartKind::u16550A) fifoBits = 0xC0;
    if (fifoOn_ && kind_ == UartKind::u16550) fifoBits = 0x80;
    if ((ier_ & 0x04) && (lsr_ & 0x1E)) return fifoBits | 0x06;
    if (ier_ & 0x01) {
        bool full = hasFifo() ? rx_.size() >= trigger_ : !rx_.empty();
        if (full) return fifoBits | 0x04;
        if (hasFifo() && timeoutPending_) return fifoBits | 0x0C;
    }
    if ((ier_ & 0x02) && threPending_) return fifoBits | 0x02;
    if ((ier_ & 0x08) && (msr_ & 0x0F)) return fifoBits | 0x00;
    return fifoBits | 0x01;
}

void Uart::updateIrq() {
    bool output = (interruptId() & 0x01) == 0;
    bool level = output && (mcr_ & 0x08) && !loopback();
    if (level != irqLevel_) {
        irqLevel_ = level;
        setIrqLine(irq_, level);
    }
}

void Uart::receiveChar(ReceivedChar c, Nanos at) {
    lastRxDone_ = at;
    lastRxActivity_ = at;
    timeoutPending_ = false;
    if (rx_.size() >= rxCapacity()) {
        lsr_ |= 0x02;  // overrun
        if (!hasFifo()) rx_.back() = c;
    } else {
        rx_.push_back(c);
    }
    lsr_ |= c.errors & 0x1C;
    if (hasFifo() && c.errors) lsr_ |= 0x80;
    lsr_ |= 0x01;
}

void Uart::startTransmit(Nanos at) {
    if (shiftBusy_ || tx_.empty()) return;
    shift_ = tx_.front();
    tx_.pop_front();
    shiftBusy_ = true;
    shiftDone_ = at + charTime_;
    lsr_ &= ~0x40;
    if (tx_.empty()) {
        lsr_ |= 0x20;
        threPending_ = true;
    }
}

void Uart::advance(Nanos now) {
    line_->advance(now);
    bool changed = true;
    while (changed) {
        changed = false;
        // Transmitter: characters leave one per character time.
        if (shiftBusy_ && shiftDone_ <= now) {
            if (loopback()) {
                looped_.emplace_back(shiftDone_, shift_);
            } else if (line_->canTransmit()) {
                line_->transmit(shift_, shiftDone_);
            } else {
                break;  // the caller's side is slow: hold the shift register
            }
            shiftBusy_ = false;
            auto done = shiftDone_;
            if (!tx_.empty())
                startTransmit(done);
            else
                lsr_ |= 0x40;
            changed = true;
        }
        // Receiver: one character per character time, from the loop or the line.
        Nanos since = 0;
        if (loopback()) {
            if (!looped_.empty() && looped_.front().first <= now) {
                receiveChar(ReceivedChar{looped_.front().second, 0}, looped_.front().first);
                looped_.pop_front();
                changed = true;
            }
        } else if (line_->receiveWaiting(since)) {
            Nanos done = std::max(since, lastRxDone_ + charTime_);
            bool room = rx_.size() < rxCapacity() || line_->wireDriven();
            if (done <= now && room) {
                receiveChar(line_->takeReceived(), done);
                changed = true;
            }
        }
    }
    // What the transmitter finished goes to the host now.
    line_->advance(now);
    // Character time-out: bytes wait in the FIFO, nothing moved for four character times.
    if (hasFifo() && !rx_.empty() && !timeoutPending_ && lastRxActivity_ + 4 * charTime_ <= now)
        timeoutPending_ = true;
    updateModemStatus();
    updateIrq();
}

Nanos Uart::nextDeadline() const {
    Nanos d = line_->nextDeadline();
    if (shiftBusy_) d = std::min(d, shiftDone_);
    if (!looped_.empty()) d = std::min(d, looped_.front().first);
    Nanos since = 0;
    if (!loopback() && line_->receiveWaiting(since) && (rx_.size() < rxCapacity() || line_->wireDriven()))
        d = std::min(d, std::max(since, lastRxDone_ + charTime_));
    if (hasFifo() && !rx_.empty() && !timeoutPending_) d = std::min(d, lastRxActivity_ + 4 * charTime_);
    return d;
}

bool Uart::outputPending() const { return shiftBusy_ || !tx_.empty() || line_->outputPending(); }

void Uart::addPollFds(std::vector<pollfd>& fds) const { line_->addPollFds(fds); }

std::uint8_t Uart::readPort(std::uint16_t port) {
    auto now = pc::now();
    std::uint8_t v = 0xFF;
    switch (port - base_) {
    case 0:
        if (lcr_ & 0x80) {
            v = static_cast<std::uint8_t>(divisor_);
        } else {
            v = rx_.empty() ? 0 : rx_.front().data;
            if (!rx_.empty()) rx_.pop_front();
            if (rx_.empty()) lsr_ &= ~0x01;
            lastRxActivity_ = now;
            timeoutPending_ = false;
        }
        break;
    case 1: v = (lcr_ & 0x80) ? static_cast<std::uint8_t>(divisor_ >> 8) : (ier_ & 0x0F); break;
    case 2:
        v = interruptId();
        if ((v & 0x0F) == 0x02) threPending_ = false;
        break;
    case 3: v = lcr_; break;
    case 4: v = mcr_ & 0x1F; break;
    case 5: {
        v = lsr_;
        lsr_ &= ~0x1E;
        bool errorsLeft = false;
        for (auto& c : rx_) errorsLeft |= c.errors != 0;
        if (!errorsLeft) lsr_ &= ~0x80;
        break;
    }
    case 6:
        updateModemStatus();
        v = msr_;
        msr_ &= 0xF0;
        break;
    case 7: v = kind_ == UartKind::u8250B ? 0xFF : scr_; break;
    default: break;
    }
    updateIrq();
    return v;
}

void Uart::writePort(std::uint16_t port, std::uint8_t value) {
    auto now = pc::now();
    switch (port - base_) {
    case 0:
        if (lcr_ & 0x80) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            updateFormat();
        } else {
            if (tx_.size() < txCapacity())
                tx_.push_back(value);
            else if (!hasFifo())
                tx_.back() = value;  // a write over a full holding register replaces it
            lsr_ &= ~0x60;
            threPending_ = false;
            startTransmit(now);
        }
        break;
    case 1:
        if (lcr_ & 0x80) {
            divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
            updateFormat();
        } else {
            // THR empty is raised again when its enable goes on while THR is empty.
            if (!(ier_ & 0x02) && (value & 0x02) && (lsr_ & 0x20)) threPending_ = true;
            if (!(value & 0x02)) threPending_ = false;
            ier_ = value & 0x0F;
        }
        break;
    case 2:
        if (kind_ == UartKind::u16550 || kind_ == UartKind::u16550A) {
            bool enable = value & 0x01;
            if (enable != fifoOn_) {
                rx_.clear();
                tx_.clear();
                lsr_ = static_cast<std::uint8_t>((lsr_ & ~0x01) | 0x20);
            }
            fifoOn_ = enable;
            if (enable) {
                if (value & 0x02) rx_.clear();
                if (value & 0x04) tx_.clear();
                static const std::uint8_t levels[4] = {1, 4, 8, 14};
                trigger_ = levels[value >> 6];
                if (rx_.empty()) lsr_ &= ~0x01;
            }
            fcr_ = value;
        }
        break;
    case 3: {
        bool wasBreak = lcr_ & 0x40;
        lcr_ = value;
        updateFormat();
        if (wasBreak != static_cast<bool>(value & 0x40) && !loopback()) line_->setBreak(value & 0x40);
        break;
    }
    case 4: {
        bool wasLoop = loopback();
        mcr_ = value & 0x1F;
        if (loopback())
            line_->setModemOutputs(false, false);
        else
            line_->setModemOutputs(mcr_ & 0x01, mcr_ & 0x02);
        if (wasLoop && !loopback()) looped_.clear();
        updateModemStatus();
        break;
    }
    case 7: scr_ = value; break;
    default: break;
    }
    updateIrq();
}

}  // namespace pc
