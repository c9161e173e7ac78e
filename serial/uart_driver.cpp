#include "serial/uart_driver.h"

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"
#include "serial/port_operations.h"
#include "serial/port_registry.h"

namespace serial {
namespace {

using pc::inPort;
using pc::outPort;
using namespace pc::uart;
namespace pic = pc::pic;

// The causes a port always has enabled; THR empty only while sending.
constexpr std::uint8_t ierIdle = ier::ERBFI | ier::ELSI | ier::EDSSI;
constexpr std::uint8_t ierSending = ier::ALL;
constexpr std::uint8_t scratchPattern = 0xF0;
constexpr std::uint8_t latchedDeltas = msr::DCTS | msr::DDSR | msr::DDCD;

std::uint16_t reg(std::uint16_t base, std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); }

template <int K>
void entryPoint() {
    if (auto h = portRegistry[K - 1]) portInterrupt(h);
}

void discardStatus(std::uint16_t base) {
    inPort(reg(base, LSR));
    inPort(reg(base, MSR));
    inPort(reg(base, RBR));
    inPort(reg(base, IIR));
}

struct IrqMask {
    std::uint16_t port;
    std::uint8_t bit;
};
IrqMask maskFor(std::uint8_t irq) {
    if (irq < pic::LINES_PER_CHIP) return {pic::MASTER_DATA, static_cast<std::uint8_t>(1u << irq)};
    // openPort refuses an IRQ the controllers lack; one set later masks nothing.
    if (irq >= pic::IRQ_LINES) return {pic::SLAVE_DATA, 0};
    return {pic::SLAVE_DATA, static_cast<std::uint8_t>(1u << (irq - pic::LINES_PER_CHIP))};
}

}  // namespace

bool uartLooksPresent(std::uint16_t base) {
    return (inPort(reg(base, IER)) & ier::UNUSED) == 0 && (inPort(reg(base, IIR)) & iir::UNUSED) == 0 &&
           (inPort(reg(base, MCR)) & mcr::UNUSED) == 0;
}

bool uartIerTest(std::uint16_t base) {
    auto saved = inPort(reg(base, IER));
    outPort(reg(base, IER), 0);
    auto back = inPort(reg(base, IER));
    outPort(reg(base, IER), saved);
    return back == 0;
}

UartType detectUart(std::uint16_t base, bool fullCheck) {
    if (fullCheck && (!uartLooksPresent(base) || !uartIerTest(base))) return uartNone;
    auto savedScr = inPort(reg(base, SCR));
    outPort(reg(base, SCR), scratchPattern);
    if (inPort(reg(base, SCR)) != scratchPattern) return uart8250B;
    outPort(reg(base, SCR), savedScr);
    auto before = inPort(reg(base, IIR));
    outPort(reg(base, FCR), fcr::FIFO_ENABLE | fcr::TRIGGER_14);
    auto after = inPort(reg(base, IIR));
    if ((before & iir::FIFOS_ENABLED) != iir::FIFOS_ENABLED) {
        outPort(reg(base, FCR), fcr::FIFO_ENABLE);
        outPort(reg(base, FCR), 0);
    }
    for (const auto& t : uartTypes)
        if (t.type >= uart16450 && t.fifoBits == (after & iir::FIFOS_ENABLED)) return t.type;
    return uart16450;  // bits 7-6 = 01 does not occur on the UARTs named
}

void setFifo(std::uint16_t base, bool enable, std::uint8_t level) {
    outPort(reg(base, FCR), fcr::FIFO_ENABLE);
    if (!enable) {
        outPort(reg(base, FCR), 0);
        return;
    }
    auto trigger = level < 4    ? fcr::TRIGGER_1
                   : level < 8  ? fcr::TRIGGER_4
                   : level < 14 ? fcr::TRIGGER_8
                                : fcr::TRIGGER_14;
    outPort(reg(base, FCR), fcr::FIFO_ENABLE | trigger);
}

void saveUartStateAt(std::uint16_t base, UartState& s) {
    s.ier = inPort(reg(base, IER));
    s.mcr = inPort(reg(base, MCR));
    s.lcr = inPort(reg(base, LCR));
    {
        pc::InterruptGuard guard;
        outPort(reg(base, LCR), s.lcr | lcr::DLAB);
        s.dll = inPort(reg(base, DLL));
        s.dlm = inPort(reg(base, DLM));
        outPort(reg(base, LCR), s.lcr);
    }
    if (detectUart(base, false) == uart16550A) s.iir = inPort(reg(base, IIR));
    for (std::size_t i = 0; i < comBase.size(); ++i)
        if (comBase[i] == base) {
            s.vector = pc::getVector(comVector[i]);
            break;
        }
}

void restoreUartStateAt(std::uint16_t base, const UartState& s) {
    outPort(reg(base, IER), s.ier);
    outPort(reg(base, MCR), s.mcr);
    {
        pc::InterruptGuard guard;
        outPort(reg(base, LCR), s.lcr | lcr::DLAB);
        outPort(reg(base, DLL), s.dll);
        outPort(reg(base, DLM), s.dlm);
        outPort(reg(base, LCR), s.lcr);
    }
    if (detectUart(base, false) == uart16550A) setFifo(base, (s.iir & iir::FIFOS_ENABLED) == iir::FIFOS_ENABLED, 8);
    for (std::size_t i = 0; i < comBase.size(); ++i)
        if (comBase[i] == base) pc::setVector(comVector[i], s.vector);
}

void saveUartState(PortHandle h, UartState& state) { saveUartStateAt(h->base, state); }

void restoreUartState(PortHandle h, const UartState& state) {
    restoreUartStateAt(h->base, state);
    h->lsrShadow = inPort(reg(h->base, LSR));
    h->msrShadow = inPort(reg(h->base, MSR));
    inPort(reg(h->base, RBR));
    inPort(reg(h->base, IIR));
}

void setLineParams(PortHandle h, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
    comResult = 0;
    if (baud != 0) {
        if (baud < 110 || baud > baudClock) {
            portOps.reportPortError(h, reported(errBadBaud));
            return;
        }
        auto divisor = static_cast<std::uint16_t>(baudClock / baud);
        pc::InterruptGuard guard;
        outPort(reg(h->base, LCR), lcr::DLAB);
        outPort(reg(h->base, DLL), static_cast<std::uint8_t>(divisor));
        outPort(reg(h->base, DLM), static_cast<std::uint8_t>(divisor >> 8));
        outPort(reg(h->base, LCR), h->lcrShadow);
        h->baud = baud;
    }
    // None, odd, even, mark, space.
    static const std::uint8_t parityBits[5] = {0, lcr::PEN, lcr::PEN | lcr::EPS, lcr::PEN | lcr::STICK_PARITY,
                                               lcr::PEN | lcr::EPS | lcr::STICK_PARITY};
    h->lcrShadow = static_cast<std::uint8_t>((parity < 5 ? parityBits[parity] : 0) | ((dataBits - 5) & lcr::WLS) |
                                             (stopBits == 2 ? lcr::STB : 0));
    outPort(reg(h->base, LCR), h->lcrShadow);
    h->parity = parity;
    h->dataBits = dataBits;
    h->stopBits = stopBits;
    if (baud != 0) {
        h->lsrShadow = inPort(reg(h->base, LSR));
        h->msrShadow = inPort(reg(h->base, MSR));
        inPort(reg(h->base, RBR));
        inPort(reg(h->base, IIR));
    }
}

void getLineParams(PortHandle h, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                   std::uint8_t& stopBits, bool fromUart) {
    comResult = 0;
    if (fromUart) {
        std::uint8_t format, dll, dlm;
        {
            pc::InterruptGuard guard;
            for (int i = 0; i < 30000 && !(inPort(reg(h->base, LSR)) & lsr::TEMT); ++i) {
            }
            format = inPort(reg(h->base, LCR));
            outPort(reg(h->base, LCR), lcr::DLAB);
            dll = inPort(reg(h->base, DLL));
            dlm = inPort(reg(h->base, DLM));
            outPort(reg(h->base, LCR), format);
        }
        auto divisor = dlm * 256 + dll;
        h->baud = divisor == 0 ? baudClock : baudClock / divisor;
        h->dataBits = static_cast<std::uint8_t>((format & lcr::WLS) + 5);
        h->stopBits = (format & lcr::STB) ? 2 : 1;
        // Parity off (PEN clear) whatever EPS and stick say; then odd, even, mark, space.
        static const std::uint8_t parityCode[8] = {0, 1, 0, 2, 0, 3, 0, 4};
        h->parity = parityCode[(format & lcr::PARITY) >> lcr::PARITY_SHIFT];
    }
    baud = h->baud;
    parity = h->parity;
    dataBits = h->dataBits;
    stopBits = h->stopBits;
}

void activatePort(PortHandle h, bool installVector) {
    pc::InterruptGuard guard;
    outPort(reg(h->base, IER), 0);
    outPort(reg(h->base, IER), ierIdle);
    h->lsrShadow = inPort(reg(h->base, LSR));
    h->msrShadow = inPort(reg(h->base, MSR));
    inPort(reg(h->base, RBR));
    inPort(reg(h->base, IIR));
    h->irq = comIrq[h->comIndex];
    if (h->irq < pic::LINES_PER_CHIP)
        h->options = static_cast<std::uint16_t>(h->options & ~optHighIrq);
    else
        h->options = static_cast<std::uint16_t>(h->options | optHighIrq);
    auto m = maskFor(h->irq);
    if (installVector) pc::setVector(h->vector, interruptEntry(h->irqSlot));
    outPort(m.port, static_cast<std::uint8_t>(inPort(m.port) & ~m.bit));
    if (h->irq >= pic::LINES_PER_CHIP)
        outPort(pic::MASTER_DATA, static_cast<std::uint8_t>(inPort(pic::MASTER_DATA) & ~(1u << pic::CASCADE_IRQ)));
    h->mcrShadow = static_cast<std::uint8_t>(inPort(reg(h->base, MCR)) | mcr::OUT2);
    outPort(reg(h->base, MCR), h->mcrShadow);
    h->txIdle = true;
    h->thrArmed = false;
}

void deactivatePort(PortHandle h, bool restoreVector) {
    pc::InterruptGuard guard;
    h->mcrShadow = static_cast<std::uint8_t>(h->mcrShadow & ~mcr::OUT2);
    outPort(reg(h->base, MCR), h->mcrShadow);
    outPort(reg(h->base, IER), 0);
    discardStatus(h->base);
    auto m = maskFor(h->irq);
    outPort(m.port, static_cast<std::uint8_t>(inPort(m.port) | m.bit));
    if (restoreVector) pc::setVector(h->vector, h->savedState.vector);
}

pc::InterruptHandler interruptEntry(std::uint8_t irqSlot) {
    static const pc::InterruptHandler entries[4] = {entryPoint<1>, entryPoint<2>, entryPoint<3>, entryPoint<4>};
    return irqSlot >= 1 && irqSlot <= 4 ? entries[irqSlot - 1] : nullptr;
}

namespace {

// Modem status: delta CTS, DSR and DCD stay latched until a caller clears
// them; a line that held sending may have let go.
void serveModemStatus(PortHandle h) {
    h->msrShadow = static_cast<std::uint8_t>(inPort(reg(h->base, MSR)) | (h->msrShadow & latchedDeltas));
    if (h->txCount > 0) transmitNext(h);
}

// The holding register is empty: the next character, or the transmitter
// goes idle.
void serveTransmitter(PortHandle h) {
    h->txIdle = true;
    h->lsrShadow |= inPort(reg(h->base, LSR));
    if (h->txCount > 0 && h->txHold == txNotHeld) {
        transmitNext(h);
    } else {
        outPort(reg(h->base, IER), ierIdle);
        h->thrArmed = false;
    }
}

// One received character: XON and XOFF obeyed, the remote held as the ring
// fills, and the character stored or counted as lost. False when it was
// lost.
bool receiveChar(PortHandle h, std::uint8_t ch) {
    if (h->swFlowMode & swFlowObeyRemote) {
        if (ch == h->xoffChar) {
            h->xoffReceived = true;
            return true;
        }
        if (ch == h->xonChar) {
            h->xoffReceived = false;
            if (h->txCount > 0) transmitNext(h);
            return true;
        }
    }
    if ((h->swFlowMode & swFlowHoldRemote) && h->rxCount >= h->swHigh && !h->xoffSent) {
        h->xoffSent = true;
        sendImmediate(h, h->xoffChar);
    }
    if (h->flowLines != 0 && h->rxCount >= h->hwHigh && !h->flowLinesDropped) {
        h->mcrShadow ^= h->flowLines;
        h->flowLinesDropped = true;
        outPort(reg(h->base, MCR), h->mcrShadow);
    }
    if (h->rxCount >= h->rxSize) {
        ++h->rxOverflows;
        return false;
    }
    *h->rxWrite++ = ch;
    if (h->rxWrite == h->rxEnd) h->rxWrite = h->rxStart;
    ++h->rxCount;
    return true;
}

// Received data (also the FIFO's character time-out): with the FIFO on,
// every character waiting in it.
void serveReceiver(PortHandle h, std::uint8_t iirValue) {
    for (;;) {
        if (!receiveChar(h, inPort(reg(h->base, RBR)))) return;
        if ((iirValue & iir::FIFOS_ENABLED) != iir::FIFOS_ENABLED) return;
        auto status = inPort(reg(h->base, LSR));
        h->lsrShadow |= status;
        if (!(status & lsr::DR)) return;
    }
}

void serveLineStatus(PortHandle h) { h->lsrShadow |= inPort(reg(h->base, LSR)); }

// End of interrupt to the controllers; then, unless on an 8250B, IER off and
// on again, so that a cause still pending raises a fresh edge.
void endOfInterrupt(PortHandle h) {
    if (h->options & optHighIrq) outPort(pic::SLAVE_COMMAND, pic::ocw2::NON_SPECIFIC_EOI);
    outPort(pic::MASTER_COMMAND, pic::ocw2::NON_SPECIFIC_EOI);
    if (!h->is8250B) {
        auto enabled = inPort(reg(h->base, IER));
        outPort(reg(h->base, IER), 0);
        outPort(reg(h->base, IER), enabled);
    }
}

}  // namespace

// Every pending cause, highest priority first, until IIR says none is left.
void portInterrupt(PortHandle h) {
    for (;;) {
        auto iirValue = inPort(reg(h->base, IIR));
        if (iirValue & iir::NO_INTERRUPT) break;
        switch (iirValue & iir::ID_8250) {
        case iir::MODEM_STATUS: serveModemStatus(h); break;
        case iir::THR_EMPTY: serveTransmitter(h); break;
        case iir::RECEIVED_DATA: serveReceiver(h, iirValue); break;
        default: serveLineStatus(h); break;
        }
    }
    endOfInterrupt(h);
}

void transmitNext(PortHandle h) {
    pc::InterruptGuard guard;
    if ((h->msrShadow ^ h->msrRequired) & h->msrWatch) {
        h->txHold = txHeldByLines;
        return;
    }
    if (h->swFlowMode & swFlowObeyRemote) {
        h->txHold = txHeldByXoff;
        if (h->xoffReceived) return;
    }
    outPort(reg(h->base, IER), ierSending);
    h->thrArmed = true;
    sendImmediate(h, *h->txRead);
    h->txHold = txNotHeld;
    --h->txCount;
    if (++h->txRead == h->txEnd) h->txRead = h->txStart;
}

void sendImmediate(PortHandle h, std::uint8_t ch) {
    pc::InterruptGuard guard;
    if (h->thrArmed) h->txIdle = false;
    // Line errors seen while waiting are kept for the next getChar.
    for (;;) {
        auto status = inPort(reg(h->base, LSR));
        h->lsrShadow |= status & lsr::LINE_STATUS;
        if (status & lsr::THRE) break;
    }
    outPort(reg(h->base, THR), ch);
}

const char* uartTypeName(std::uint8_t type) {
    for (const auto& t : uartTypes)
        if (t.type == type) return t.name;
    return "";
}

const char* parityName(std::uint8_t parity) {
    static const char* const names[5] = {"None", "Odd", "Even", "Mark", "Space"};
    return parity < 5 ? names[parity] : "";
}

}  // namespace serial
