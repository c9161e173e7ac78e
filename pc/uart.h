// An emulated 8250-family UART on the I/O bus, wired to an IRQ of the 8259A
// pair through OUT2, with a line behind it.
#pragma once
#include <cstdint>
#include <memory>

#include "pc/bounded_queue.h"
#include "pc/io_bus.h"
#include "pc/lines/line.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"

namespace pc {

enum class UartKind { u8250B, u16450, u16550, u16550A };

class Uart : public PortDevice, public Device {
public:
    Uart(UartKind kind, std::uint16_t base, int irq, std::unique_ptr<Line> line);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    std::uint8_t readPort(std::uint16_t port) override;
    void writePort(std::uint16_t port, std::uint8_t value) override;
    void advance(Nanos now) override;
    Nanos nextDeadline() const override;
    Nanos meetDeadline() const override;
    Nanos wakeDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    bool outputPending() const override;
    void hostPolled(std::span<const pollfd> fds) override {
        if (line_->hostPolled(fds)) unsettle();
        nextKnown_ = false;
    }
    void beforeSleep() override { line_->beforeSleep(); }
    void hostReady() override {
        line_->hostReady();
        unsettle();
        nextKnown_ = false;
    }

    Line& line() { return *line_; }
    UartKind kind() const { return kind_; }
    std::uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    Nanos charTime() const { return charTime_; }
    std::uint16_t divisor() const { return divisor_; }
    std::uint8_t lineControl() const { return lcr_; }
    std::uint8_t modemControl() const { return mcr_; }
    bool fifoEnabled() const { return fifoOn_; }
    std::uint8_t fifoTrigger() const { return trigger_; }
    bool irqOutput() const { return irqLevel_; }

private:
    // Something is due at the time the UART last settled at: the machine
    // brings its devices up to date at the next safe point.
    void unsettle() {
        unsettled_ = true;
        detail::devicesUnsettled = true;
    }
    bool hasFifo() const { return kind_ == UartKind::u16550A && fifoOn_; }
    bool loopback() const { return (mcr_ & uart::mcr::LOOP) != 0; }
    std::uint8_t modemInputs();
    void updateModemStatus();
    void updateFormat();
    std::uint8_t interruptId() const;
    void updateIrq();
    void receiveChar(ReceivedChar c, Nanos at);
    bool receiveDue(Nanos& done) const;
    bool receiveMet(Nanos done) const;
    bool transmitMet() const;
    void startTransmit(Nanos at);
    void shiftNext(Nanos at);
    void resetReceiveFifo();
    void resetTransmitFifo();
    std::size_t rxCapacity() const { return hasFifo() ? fifoSize : 1; }
    std::size_t txCapacity() const { return hasFifo() ? fifoSize : 1; }
    static constexpr std::size_t fifoSize = 16;

    UartKind kind_;
    std::uint16_t base_;
    int irq_;
    std::unique_ptr<Line> line_;

    std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = uart::lsr::THRE | uart::lsr::TEMT, msr_ = 0, scr_ = 0;
    std::uint16_t divisor_ = 0;
    bool fifoOn_ = false;
    std::uint8_t trigger_ = 1;
    bool threPending_ = false;
    bool irqLevel_ = false;

    // The FIFOs (one place each without them), their room taken once.
    BoundedQueue<ReceivedChar> rx_{fifoSize};
    BoundedQueue<std::uint8_t> tx_{fifoSize};
    bool shiftBusy_ = false;
    std::uint8_t shift_ = 0;
    Nanos shiftDone_ = 0;
    Nanos lastShiftDone_ = -never;  // when the character before it left
    int txBurst_ = 0;        // characters sent without a pause, this one included
    Nanos lastRxDone_ = 0;
    int rxBurst_ = 0;        // characters received back to back
    Nanos lastHostIo_ = 0;  // when the line last met the host
    Nanos lastRxActivity_ = 0;  // for the character time-out
    bool timeoutPending_ = false;
    Nanos charTime_ = 0;
    // Loopback: characters looped from the transmitter to the receiver.
    BoundedQueue<std::pair<Nanos, std::uint8_t>> looped_{fifoSize};
    // After an advance nothing more is due at the same time, unless a register
    // access freed room or changed the format or outputs, the host became
    // ready or is met for the first time at it (the last advance was taken
    // with the clock held), or the line was changed from outside.
    Nanos settledAt_ = -1;
    bool settledWithHost_ = false;
    bool unsettled_ = false;
    std::uint64_t seenOutsideChanges_ = 0;
    // The next deadline, asked at every safe point while the clock is held,
    // changes only with the UART's or its line's state.
    mutable Nanos next_ = 0;
    mutable bool nextKnown_ = false;
    mutable std::uint64_t nextOutsideChanges_ = 0;
};

}  // namespace pc
