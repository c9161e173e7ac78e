/*
 * Checks flow control settings, stores them in the port record and reports which side is held.
 * When an enabling call has bad arguments, the error goes out through portOps before any field is
 * written, so the old settings stay in force. The control lines are not driven here; getChar later
 * compares the receive count with the marks stored here.
 */
#include "serial/flow_control.h"

#include "pc/uart_registers.h"

#include "serial/port_operations.h"
#include "serial/port_registry.h"

namespace serial {

void setHardwareFlow(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t options) {
    comResult = 0;
    if (!enable) {
        h->flowLines = 0;
        h->msrWatch = 0;
        return;
    }
    if (options == 0) {
        portOps.reportPortError(h, reported(errBadArgument));
        return;
    }
    // Both marks count bytes in the receive ring, with 10 <= low <= high <= rxSize.
    if (!inRange(high, 10, h->rxSize) || !inRange(low, 10, high)) {
        portOps.reportPortError(h, reported(errBadSize));
        return;
    }
    using namespace pc::uart;
    std::uint8_t watch = 0, lines = 0;
    if (options & hwFlowWatchDsr) watch |= msr::DSR;
    if (options & hwFlowWatchCts) watch |= msr::CTS;
    // Watched lines start as required high, then those wanted low are taken out. Watching DSR and
    // CTS with CTS required low gives watch 0x30 and required 0x20.
    std::uint8_t required = watch;
    if (options & hwFlowDsrRequiredLow) required &= static_cast<std::uint8_t>(~msr::DSR);
    if (options & hwFlowCtsRequiredLow) required &= static_cast<std::uint8_t>(~msr::CTS);
    if (options & hwFlowUseDtr) lines |= mcr::DTR;
    if (options & hwFlowUseRts) lines |= mcr::RTS;
    std::uint8_t asserted = lines;
    if (options & hwFlowDtrActiveLow) asserted &= static_cast<std::uint8_t>(~mcr::DTR);
    if (options & hwFlowRtsActiveLow) asserted &= static_cast<std::uint8_t>(~mcr::RTS);
    h->msrWatch = watch;
    h->msrRequired = required;
    h->flowLines = lines;
    h->flowLinesAsserted = asserted;
    h->hwHigh = high;
    h->hwLow = low;
}

namespace {

// 0 off, 1 on, 2 our sending held, 3 the remote held, 4 both.
std::uint8_t flowState(bool on, bool sendingHeld, bool remoteHeld) {
    if (!on) return 0;
    if (sendingHeld && remoteHeld) return 4;
    if (remoteHeld) return 3;
    if (sendingHeld) return 2;
    return 1;
}

}  // namespace

// Hardware flow counts as on when there are lines to drive or lines to watch.
std::uint8_t hardwareFlowState(PortHandle h) {
    return flowState(h->flowLines != 0 || h->msrWatch != 0, h->txHold == txHeldByLines, h->flowLinesDropped);
}

void setSoftwareFlow(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t mode) {
    comResult = 0;
    if (!enable) {
        h->swFlowMode = 0;
        return;
    }
    // The marks matter for holding the remote, so a mode without that bit passes with any values.
    if ((mode & swFlowHoldRemote) && (!inRange(high, 10, h->rxSize) || !inRange(low, 10, high))) {
        portOps.reportPortError(h, reported(errBadSize));
        return;
    }
    h->swFlowMode = mode;
    h->swHigh = high;
    h->swLow = low;
    h->xoffReceived = false;
    h->xoffSent = false;
}

std::uint8_t softwareFlowState(PortHandle h) { return flowState(h->swFlowMode != 0, h->xoffReceived, h->xoffSent); }

void setFlowChars(PortHandle h, std::uint8_t xon, std::uint8_t xoff, bool release) {
    if (release && h->xoffReceived) {
        h->xoffReceived = false;
        // Clearing the flag sends nothing by itself; queued bytes need this push.
        if (h->txCount > 0) startTransmit(h);
    }
    // An equal pair could not be told apart, so it is ignored and the old characters stay.
    if (xon != xoff) {
        h->xonChar = xon;
        h->xoffChar = xoff;
    }
}

}  // namespace serial
