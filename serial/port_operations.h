// The port operations: the table of operation slots through which callers
// reach the driver, the caller-side character operations on an open port,
// the driver's error report, and the helpers built on the table.
#pragma once
#include <cstdint>

#include "serial/port_record.h"
#include "serial/result_codes.h"

namespace serial {


// A plain table of function pointers, so one operation can be replaced while the others stay. The
// functions declared further down have matching signatures and can be stored here as they are.
struct PortOps {
    void (*openPortWithSettings)(PortHandle& handle, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                                 std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize,
                                 std::uint16_t txSize, std::uint16_t options);
    void (*openPort)(PortHandle& handle, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize);
    // Takes the handle by reference because closing frees the record and sets the caller's handle
    // to null.
    void (*closePort)(PortHandle& handle);
    void (*setLineParams)(PortHandle h, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                          std::uint8_t stopBits);
    void (*getLineParams)(PortHandle h, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                          std::uint8_t& stopBits, bool fromUart);
    void (*setModemControl)(PortHandle h, bool dtr, bool rts);
    void (*getModemControl)(PortHandle h, bool& dtr, bool& rts);
    void (*getChar)(PortHandle h, std::uint8_t& ch);
    // n counts from 1, the byte getChar would return next.
    void (*peekChar)(PortHandle h, std::uint8_t& ch, std::uint16_t n);
    void (*putChar)(PortHandle h, std::uint8_t ch);
    // Does nothing while a transmission is under way or the ring is empty.
    void (*startTransmit)(PortHandle h);
    bool (*charReady)(PortHandle h);
    // Tells whether putChar would take a byte now: room in the ring when output is buffered, THRE
    // when it is not.
    bool (*transmitReady)(PortHandle h);
    void (*sendBreak)(PortHandle h);
    void (*activatePort)(PortHandle h, bool installVector);
    void (*deactivatePort)(PortHandle h, bool restoreVector);
    void (*saveUartState)(PortHandle h, UartState& state);
    void (*restoreUartState)(PortHandle h, const UartState& state);
    // h may be null when there is no open port to blame; the code then just lands in comResult.
    void (*reportPortError)(PortHandle h, std::uint16_t code);
    std::uint8_t (*readLineStatus)(PortHandle h);
    std::uint8_t (*readModemStatus)(PortHandle h);
    // high and low are receive ring counts, and options is built from the hwFlow bits.
    void (*setHardwareFlow)(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t options);
    // Answers 0 off, 1 on, 2 our sending held, 3 the remote held, 4 both.
    std::uint8_t (*hardwareFlowState)(PortHandle h);
    void (*setSoftwareFlow)(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t mode);
    std::uint8_t (*softwareFlowState)(PortHandle h);
    // release lifts a hold caused by a received XOFF. Equal xon and xoff leave the characters
    // unchanged.
    void (*setFlowChars)(PortHandle h, std::uint8_t xon, std::uint8_t xoff, bool release);
    void (*bufferStatus)(PortHandle h, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                         std::uint16_t& txUsed);
    void (*flushBuffers)(PortHandle h, bool flushRx, bool flushTx);
    // A zero base, irq or vector keeps the present value.
    void (*setComDefaults)(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);
};

// A new slot changes this count and needs its own line in installPortOpStubs, or it would stay
// null.
static_assert(sizeof(PortOps) == 29 * sizeof(void*), "29 slots");

extern PortOps portOps;

// Every slot gets a stub that leaves errNotAvailable and answers 0.
void installPortOpStubs();

// Free bytes in the transmit ring, got through the bufferStatus slot; a stub there leaves the
// answer at 0.
std::uint16_t outputRoom(PortHandle h);
// RTS is passed on from mcrShadow, so it keeps its level.
void setDtr(PortHandle h, bool on);
void setRts(PortHandle h, bool on);
// keepMask holds the shadow bits to keep, not the ones to clear.
std::uint8_t modemStatus(PortHandle h, std::uint8_t keepMask);
bool carrierDetect(PortHandle h);
// optHighIrq in bits is ignored.
void clearPortOptions(PortHandle h, std::uint16_t bits);


// An error in comResult does not always mean there is no byte: after a line error or overflow, ch
// is still a received one.
void getChar(PortHandle h, std::uint8_t& ch);
void peekChar(PortHandle h, std::uint8_t& ch, std::uint16_t n);
void putChar(PortHandle h, std::uint8_t ch);
void startTransmit(PortHandle h);
bool charReady(PortHandle h);
bool transmitReady(PortHandle h);
void sendBreak(PortHandle h);
void setModemControl(PortHandle h, bool dtr, bool rts);
void getModemControl(PortHandle h, bool& dtr, bool& rts);
// The value read is also stored in lsrShadow, replacing what was there.
std::uint8_t readLineStatus(PortHandle h);
std::uint8_t readModemStatus(PortHandle h);
void bufferStatus(PortHandle h, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed);
// Emptying the receive ring also lets a held remote go on, since the ring now has room.
void flushBuffers(PortHandle h, bool flushRx, bool flushTx);
// On failure the handle is null and nothing stays claimed, so there is no port to close.
void openPortWithSettings(PortHandle& handle, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                          std::uint16_t options);
void reportPortError(PortHandle h, std::uint16_t code);

}  // namespace serial
