// The register-level half of the driver: UART recognition, line format and
// rate, connecting a port to its IRQ, and the interrupt service.
#pragma once
#include <cstdint>

#include "pc/uart_registers.h"
#include "serial/port_record.h"

namespace serial {

// The UART types detectUart tells apart.
enum UartType : std::uint8_t { uartNone, uart8250B, uart16450, uart16550, uart16550A };

struct UartTypeInfo {
    UartType type;
    const char* name;
    std::uint8_t fifoBits;  // IIR bits 7-6 once the FIFO is enabled
};

// By type: the 8250B has no scratch register; of the others, what their
// FIFO shows tells them apart.
constexpr UartTypeInfo uartTypes[] = {
    {uartNone, "No UART", 0},
    {uart8250B, "8250B", 0},
    {uart16450, "8250A/16450", 0},
    {uart16550, "16550", pc::uart::iir::FIFO_ENABLED_16550},
    {uart16550A, "16550A", pc::uart::iir::FIFOS_ENABLED},
};

UartType detectUart(std::uint16_t base, bool fullCheck);
bool uartLooksPresent(std::uint16_t base);
bool uartIerTest(std::uint16_t base);
void setFifo(std::uint16_t base, bool enable, std::uint8_t triggerLevel);
void saveUartStateAt(std::uint16_t base, UartState& state);
void restoreUartStateAt(std::uint16_t base, const UartState& state);

void saveUartState(PortHandle h, UartState& state);
void restoreUartState(PortHandle h, const UartState& state);
void setLineParams(PortHandle h, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits);
void getLineParams(PortHandle h, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                   std::uint8_t& stopBits, bool fromUart);
void activatePort(PortHandle h, bool installVector);
void deactivatePort(PortHandle h, bool restoreVector);

// Interrupt entry point k (1..4) serves registry entry k.
pc::InterruptHandler interruptEntry(std::uint8_t irqSlot);
void portInterrupt(PortHandle h);
void transmitNext(PortHandle h);
void sendImmediate(PortHandle h, std::uint8_t ch);

const char* uartTypeName(std::uint8_t type);
const char* parityName(std::uint8_t parity);

}  // namespace serial
