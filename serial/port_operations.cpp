/*
 * Carries out the character-level work on an open port and holds the table callers go through.
 * Bytes pass through two rings in the port record: getChar drains the receive ring and, as it
 * empties, lets a held remote go on; putChar fills the transmit ring and startTransmit sets an
 * idle transmitter going. Outcomes are left in comResult, and errors go through the
 * reportPortError slot so that a replacement can see them. Counts and shadow registers that
 * interrupt code may also touch are changed under InterruptGuard. installPortOpStubs must run
 * before the table is used, as its slots start out null.
 */
#include "serial/port_operations.h"

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/uart_registers.h"
#include "serial/port_registry.h"
#include "serial/uart_driver.h"

namespace serial {

std::uint16_t comResult = 0;
PortOps portOps{};

namespace {

using namespace pc::uart;

std::uint16_t reg(PortHandle h, std::uint16_t offset) { return static_cast<std::uint16_t>(h->base + offset); }

// Spins until at least one of the given LSR bits is set; there is no time-out.
void waitLsr(PortHandle h, std::uint8_t bit) {
    while (!(pc::inPort(reg(h, LSR)) & bit)) {
    }
}

// Specialised on the slot's own function pointer type, so a stub has exactly the signature its
// slot needs.
template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
    static R call(A...) {
        comResult = errNotAvailable;
        // A value-initialised answer: 0 for a number, false for a bool.
        return R{};
    }
};
template <class... A>
struct Stub<void (*)(A...)> {
    static void call(A...) { comResult = errNotAvailable; }
};

template <class F>
void stub(F& slot) {
    slot = Stub<F>::call;
}

}  // namespace

// The handler gets the full code. With plainCodes set, comResult is afterwards reduced modulo
// reportedOffset, which also applies to anything the handler left there. A null h just sets
// comResult.
void reportPortError(PortHandle h, std::uint16_t code) {
    comResult = code;
    if (h && h->errorHandler) h->errorHandler(h->errorUserData, code);
    if (h && h->plainCodes) comResult = static_cast<std::uint16_t>(comResult % reportedOffset);
}

void getChar(PortHandle h, std::uint8_t& ch) {
    comResult = 0;
    if (h->rxCount == 0) {
        ch = 0xFF;
        portOps.reportPortError(h, reported(errRxEmpty));
        // Set again because the report left its own form of the code, or whatever the handler
        // wrote.
        comResult = errRxEmpty;
        return;
    }
    ch = *h->rxRead;
    if (++h->rxRead == h->rxEnd) h->rxRead = h->rxStart;
    {
        // The decrement is a read and a write; an interrupt that changed the count between them
        // would be lost.
        pc::InterruptGuard guard;
        --h->rxCount;
    }
    // One error is reported per call, in the order overrun, parity, framing, then ring overflow.
    // The byte has already been delivered in ch either way.
    std::uint16_t code = 0;
    if (h->lsrShadow & lsr::OE)
        code = errOverrun;
    else if (h->lsrShadow & lsr::PE)
        code = errParity;
    else if (h->lsrShadow & lsr::FE)
        code = errFraming;
    if (code) {
        pc::InterruptGuard guard;
        // All three bits go at once, so a parity error that came along with an overrun is not
        // reported later.
        h->lsrShadow &= static_cast<std::uint8_t>(~(lsr::OE | lsr::PE | lsr::FE));
    } else if (h->rxOverflows > 0) {
        // Reached when no line error was found, so rxOverflows keeps its count until a later call
        // can report it.
        code = errOverflow;
        h->rxOverflows = 0;
    }
    if (code) {
        comResult = code;
        portOps.reportPortError(h, reported(code));
    }
    // The count must fall below the low mark, not just reach it: with hwLow 10 the lines come back
    // at 9 bytes. The XOR flips them, so flowLinesDropped must guard it; a second flip would undo
    // the first.
    if (h->flowLines != 0 && h->flowLinesDropped && h->rxCount < h->hwLow) {
        h->mcrShadow ^= h->flowLines;
        pc::outPort(reg(h, MCR), h->mcrShadow);
        h->flowLinesDropped = false;
    }
    if (h->swFlowMode != 0 && h->xoffSent && h->rxCount < h->swLow) {
        h->xoffSent = false;
        sendImmediate(h, h->xonChar);
    }
}

// Looks at the nth waiting byte, counting from 1, without taking it. Asking for byte 0 or for more
// than has arrived gives 0xFF and errRxEmpty.
void peekChar(PortHandle h, std::uint8_t& ch, std::uint16_t n) {
    comResult = 0;
    if (n == 0 || h->rxCount < n) {
        ch = 0xFF;
        portOps.reportPortError(h, reported(errRxEmpty));
        comResult = errRxEmpty;
        return;
    }
    // The modulo carries the position past the ring's end: with rxSize 10, the read pointer at
    // offset 8 and n 3, the sum is 10 and the byte is at offset 0.
    auto offset = static_cast<std::size_t>(h->rxRead - h->rxStart) + n - 1;
    ch = h->rxStart[offset % h->rxSize];
}

void putChar(PortHandle h, std::uint8_t ch) {
    comResult = 0;
    if (h->bufferedOutput) {
        if (h->txCount < h->txSize) {
            // Storing the byte, moving the pointer and raising the count must look like one step
            // to interrupt code.
            pc::InterruptGuard guard;
            *h->txWrite = ch;
            if (++h->txWrite == h->txEnd) h->txWrite = h->txStart;
            ++h->txCount;
            startTransmit(h);
        } else {
            portOps.reportPortError(h, reported(errOverflow));
        }
        return;
    }
    // Unbuffered output does not wait: a transmitter that is still busy makes it an overflow error
    // and the byte is not sent.
    if (pc::inPort(reg(h, LSR)) & lsr::THRE)
        pc::outPort(reg(h, THR), ch);
    else
        portOps.reportPortError(h, reported(errOverflow));
}

void startTransmit(PortHandle h) {
    pc::InterruptGuard guard;
    // With txIdle false a transmission is already under way, and starting another would send out
    // of turn.
    if (h->txIdle && h->txCount > 0) transmitNext(h);
}

bool charReady(PortHandle h) { return h->rxCount > 0; }

bool transmitReady(PortHandle h) {
    if (h->bufferedOutput) return h->txCount < h->txSize;
    return (pc::inPort(reg(h, LSR)) & lsr::THRE) != 0;
}

void sendBreak(PortHandle h) {
    comResult = 0;
    // Kept so that the last write can put the line format back with the break bit as it was.
    auto format = pc::inPort(reg(h, LCR));
    pc::InterruptGuard guard;
    waitLsr(h, lsr::THRE);
    pc::outPort(reg(h, THR), 0);
    // THRE returning means the zero byte has moved into the shift register, so the break begins
    // while it is being sent.
    waitLsr(h, lsr::THRE);
    pc::outPort(reg(h, LCR), format | lcr::SET_BREAK);
    // TEMT comes once that byte has been shifted out, which times the break without a clock.
    waitLsr(h, lsr::TEMT);
    pc::outPort(reg(h, LCR), format);
}

void setModemControl(PortHandle h, bool dtr, bool rts) {
    comResult = 0;
    // OUT2 stays on whatever the caller asks for, because without it the UART's interrupts do not
    // reach the bus.
    h->mcrShadow = static_cast<std::uint8_t>(mcr::OUT2 | (dtr ? mcr::DTR : 0) | (rts ? mcr::RTS : 0));
    pc::outPort(reg(h, MCR), h->mcrShadow);
}

void getModemControl(PortHandle h, bool& dtr, bool& rts) {
    comResult = 0;
    h->mcrShadow = pc::inPort(reg(h, MCR));
    dtr = h->mcrShadow & mcr::DTR;
    rts = h->mcrShadow & mcr::RTS;
}

std::uint8_t readLineStatus(PortHandle h) {
    // Reading LSR clears its error bits in the UART, so the shadow keeps them for getChar.
    h->lsrShadow = pc::inPort(reg(h, LSR));
    return h->lsrShadow;
}

// Answers from the shadow and leaves the UART's MSR unread.
std::uint8_t readModemStatus(PortHandle h) { return h->msrShadow; }

void bufferStatus(PortHandle h, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed) {
    rxFree = static_cast<std::uint16_t>(h->rxSize - h->rxCount);
    txFree = static_cast<std::uint16_t>(h->txSize - h->txCount);
    rxUsed = h->rxCount;
    txUsed = h->txCount;
}

void flushBuffers(PortHandle h, bool flushRx, bool flushTx) {
    if (flushRx) {
        {
            pc::InterruptGuard guard;
            // Moving the read pointer up to the write pointer empties the ring without touching
            // its bytes.
            h->rxRead = h->rxWrite;
            h->rxCount = 0;
        }
        if (h->flowLinesDropped) {
            h->flowLinesDropped = false;
            // One line is put back at a time with the other taken from mcrShadow. The first call
            // updates that shadow, so the second keeps the DTR level just set.
            if (h->flowLines & mcr::DTR)
                setModemControl(h, h->flowLinesAsserted & mcr::DTR, h->mcrShadow & mcr::RTS);
            if (h->flowLines & mcr::RTS)
                setModemControl(h, h->mcrShadow & mcr::DTR, h->flowLinesAsserted & mcr::RTS);
        }
        if (h->swFlowMode != 0 && h->xoffSent) {
            h->xoffSent = false;
            putChar(h, h->xonChar);
        }
    }
    if (flushTx) {
        pc::InterruptGuard guard;
        h->txRead = h->txWrite;
        h->txCount = 0;
    }
}

void openPortWithSettings(PortHandle& handle, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                          std::uint16_t options) {
    openPort(handle, comIndex, rxSize, txSize);
    if (comResult != 0) return;
    setLineParams(handle, baud, parity, dataBits, stopBits);
    if (comResult != 0) {
        // The clean-up calls may change comResult, so the reason for the failure is put aside and
        // restored.
        auto result = comResult;
        deactivatePort(handle, true);
        // Slot numbers in the record start at 1. Both must be read before freePortMemory, which
        // frees the record and nulls the handle.
        portRegistry[handle->registrySlot - 1] = nullptr;
        irqSlotUsed[handle->irqSlot - 1] = false;
        freePortMemory(handle, rxSize, txSize);
        comResult = result;
        return;
    }
    // The caller's options replace the defaults, but optHighIrq survives if the port has it:
    // 0x0040 over 0x1077 gives 0x1040.
    handle->options = static_cast<std::uint16_t>(options | (handle->options & optHighIrq));
    if (handle->options & optRaiseLinesOnOpen) {
        handle->mcrShadow |= mcr::DTR | mcr::RTS;
        setModemControl(handle, true, true);
    } else {
        setModemControl(handle, false, false);
    }
}

void installPortOpStubs() {
    auto& o = portOps;
    stub(o.openPortWithSettings), stub(o.openPort), stub(o.closePort), stub(o.setLineParams);
    stub(o.getLineParams), stub(o.setModemControl), stub(o.getModemControl), stub(o.getChar);
    stub(o.peekChar), stub(o.putChar), stub(o.startTransmit), stub(o.charReady), stub(o.transmitReady);
    stub(o.sendBreak), stub(o.activatePort), stub(o.deactivatePort), stub(o.saveUartState);
    stub(o.restoreUartState), stub(o.reportPortError), stub(o.readLineStatus), stub(o.readModemStatus);
    stub(o.setHardwareFlow), stub(o.hardwareFlowState), stub(o.setSoftwareFlow), stub(o.softwareFlowState);
    stub(o.setFlowChars), stub(o.bufferStatus), stub(o.flushBuffers), stub(o.setComDefaults);
}

std::uint16_t outputRoom(PortHandle h) {
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    portOps.bufferStatus(h, rxFree, txFree, rxUsed, txUsed);
    return txFree;
}

void setDtr(PortHandle h, bool on) { portOps.setModemControl(h, on, (h->mcrShadow & pc::uart::mcr::RTS) != 0); }

void setRts(PortHandle h, bool on) { portOps.setModemControl(h, (h->mcrShadow & pc::uart::mcr::DTR) != 0, on); }

// Returns the status as it was before the mask is applied. A keepMask of 0xF0 clears the four
// delta bits for the next reader; 0xFF clears nothing.
std::uint8_t modemStatus(PortHandle h, std::uint8_t keepMask) {
    std::uint8_t value;
    {
        pc::InterruptGuard guard;
        value = portOps.readModemStatus(h);
    }
    {
        pc::InterruptGuard guard;
        h->msrShadow &= keepMask;
    }
    return value;
}

bool carrierDetect(PortHandle h) { return (modemStatus(h, 0xFF) & pc::uart::msr::DCD) != 0; }

// optHighIrq cannot be cleared here: options 0x1077 with bits 0x1070 leaves 0x1007.
void clearPortOptions(PortHandle h, std::uint16_t bits) {
    h->options = static_cast<std::uint16_t>(h->options & ~(bits & ~optHighIrq));
}

}  // namespace serial
