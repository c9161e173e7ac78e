// One open serial port: the driver's record of its UART, rings, flow control
// and hooks. Allocated on the DOS heap at open, freed at close.
#pragma once
#include <cstdint>

#include "pc/interrupts.h"

namespace serial {

struct PortRecord;
using PortHandle = PortRecord*;

constexpr std::uint16_t optRestoreUart = 0x0010;
constexpr std::uint16_t optDropLinesOnClose = 0x0020;
constexpr std::uint16_t optRaiseLinesOnOpen = 0x0040;
constexpr std::uint16_t optHighIrq = 0x1000;
constexpr std::uint16_t defaultPortOptions = 0x0077;

// swFlowMode bits.
constexpr std::uint8_t swFlowHoldRemote = 0x01;  // send XOFF/XON as the receive ring fills and empties
constexpr std::uint8_t swFlowObeyRemote = 0x02;  // stop and start sending on a received XOFF/XON

// setHardwareFlow option bits.
constexpr std::uint8_t hwFlowUseDtr = 0x01;
constexpr std::uint8_t hwFlowUseRts = 0x02;
constexpr std::uint8_t hwFlowWatchDsr = 0x04;
constexpr std::uint8_t hwFlowWatchCts = 0x08;
constexpr std::uint8_t hwFlowDtrActiveLow = 0x10;
constexpr std::uint8_t hwFlowRtsActiveLow = 0x20;
constexpr std::uint8_t hwFlowDsrRequiredLow = 0x40;
constexpr std::uint8_t hwFlowCtsRequiredLow = 0x80;

// Why sending stopped.
enum TxHold : std::uint8_t {
    txNotHeld = 0,
    txHeldByLines = 1,  // a watched modem status line is not at its level
    txHeldByXoff = 2,   // obeying the remote's XOFF/XON
};

constexpr std::uint8_t defaultXon = 0x11;
constexpr std::uint8_t defaultXoff = 0x13;

// The UART's registers and interrupt vector as found at open.
struct UartState {
    std::uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0, iir = 0;
    pc::InterruptHandler vector = nullptr;
};

struct PortRecord {
    std::uint16_t base;
    std::uint16_t options;
    std::uint16_t rxSize, rxCount;
    std::uint16_t txSize, txCount;
    std::uint16_t rxOverflows;
    std::uint16_t swHigh, swLow;
    std::uint16_t hwHigh, hwLow;
    std::int32_t baud;
    std::uint8_t *rxStart, *rxWrite, *rxRead, *rxEnd;
    std::uint8_t *txStart, *txWrite, *txRead, *txEnd;
    std::uint8_t comIndex;
    std::uint8_t vector;
    std::uint8_t irq;
    std::uint8_t registrySlot;
    std::uint8_t irqSlot;
    std::uint8_t msrShadow, mcrShadow, lsrShadow, lcrShadow;
    std::uint8_t swFlowMode;
    bool xoffReceived, xoffSent;
    std::uint8_t xonChar, xoffChar;
    bool txIdle, bufferedOutput, thrArmed, is8250B;
    std::uint8_t parity, dataBits, stopBits;
    TxHold txHold;
    std::uint8_t msrRequired, msrWatch;
    std::uint8_t flowLinesAsserted, flowLines;
    bool flowLinesDropped;
    bool plainCodes;
    void (*closeProc)(PortHandle& handle);
    void (*errorHandler)(void* userData, std::uint16_t code);
    void* errorUserData;
    bool (*abortCheck)();
    UartState savedState;
};

}  // namespace serial
