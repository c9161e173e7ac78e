/*
 * Holds the result code and the operation table, fills the table with stubs and builds small
 * helpers on it. A stub answers zero and leaves errNotAvailable, so a call through an unfilled
 * slot fails quietly. The helpers reach the driver through the slots and take the other line's
 * level or the modem status from the port record's shadows.
 */
#include "serial/port_ops.h"

#include "pc/interrupts.h"
#include "pc/uart_registers.h"

namespace serial {

std::uint16_t comResult = 0;
PortOps portOps{};

namespace {

// The slot's type selects the specialisation, so one template serves every signature in the table.
template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
    static R call(A...) {
        comResult = errNotAvailable;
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

void installPortOpStubs() {
    // The slots are null until this has run, and a call through one would crash.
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
    // Zeroed first, because a stub in the slot writes none of them.
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    portOps.bufferStatus(h, rxFree, txFree, rxUsed, txUsed);
    return txFree;
}

// The slot sets both lines at once, so RTS is repeated from the shadow to keep it.
void setDtr(PortHandle h, bool on) { portOps.setModemControl(h, on, (h->mcrShadow & pc::uart::mcr::RTS) != 0); }

void setRts(PortHandle h, bool on) { portOps.setModemControl(h, (h->mcrShadow & pc::uart::mcr::DTR) != 0, on); }

std::uint8_t modemStatus(PortHandle h, std::uint8_t keepMask) {
    std::uint8_t value;
    {
        pc::InterruptGuard guard;
        value = portOps.readModemStatus(h);
    }
    {
        pc::InterruptGuard guard;
        // The caller still gets the unmasked value; the mask affects what the next reader sees.
        h->msrShadow &= keepMask;
    }
    return value;
}

bool carrierDetect(PortHandle h) { return (modemStatus(h, 0xFF) & pc::uart::msr::DCD) != 0; }

void clearPortOptions(PortHandle h, std::uint16_t bits) {
    // optHighIrq is taken out of bits first, so it survives a request to clear everything.
    h->options = static_cast<std::uint16_t>(h->options & ~(bits & ~optHighIrq));
}

}  // namespace serial
