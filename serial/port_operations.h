// The caller-side character operations on an open port and the driver's
// error report.
#pragma once
#include <cstdint>

#include "serial/port_record.h"

namespace serial {

void getChar(PortHandle h, std::uint8_t& ch);
void peekChar(PortHandle h, std::uint8_t& ch, std::uint16_t n);
void putChar(PortHandle h, std::uint8_t ch);
void startTransmit(PortHandle h);
bool charReady(PortHandle h);
bool transmitReady(PortHandle h);
void sendBreak(PortHandle h);
void setModemControl(PortHandle h, bool dtr, bool rts);
void getModemControl(PortHandle h, bool& dtr, bool& rts);
std::uint8_t readLineStatus(PortHandle h);
std::uint8_t readModemStatus(PortHandle h);
void bufferStatus(PortHandle h, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed);
void flushBuffers(PortHandle h, bool flushRx, bool flushTx);
void openPortWithSettings(PortHandle& handle, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                          std::uint16_t options);
void reportPortError(PortHandle h, std::uint16_t code);

}  // namespace serial
