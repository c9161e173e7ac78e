// The 8250/16450/16550 UART's registers, bits and fields, named as the data
// sheets name them. Shared by the emulated UART and the serial driver that
// programs it.
#pragma once
#include <cstdint>

namespace pc::uart {

// Register offsets from the base address; DLL and DLM while LCR.DLAB is set.
constexpr std::uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5,
                        MSR = 6, SCR = 7;
constexpr std::uint16_t registerCount = 8;

// The divisor latch divides this clock (1.8432 MHz / 16) down to the bit rate.
constexpr std::int32_t baudClock = 115200;

namespace ier {
constexpr std::uint8_t ERBFI = 0x01;  // received data available
constexpr std::uint8_t ETBEI = 0x02;  // transmitter holding register empty
constexpr std::uint8_t ELSI = 0x04;   // receiver line status
constexpr std::uint8_t EDSSI = 0x08;  // modem status
constexpr std::uint8_t ALL = ERBFI | ETBEI | ELSI | EDSSI;
constexpr std::uint8_t UNUSED = 0xF0;  // read as 0
}  // namespace ier

namespace iir {
constexpr std::uint8_t NO_INTERRUPT = 0x01;  // bit 0: 0 while an interrupt is pending
constexpr std::uint8_t ID = 0x0E;            // interrupt ID bits 3-1
constexpr std::uint8_t ID_8250 = 0x06;       // bits 2-1, all the 8250 has; bit 3 marks the 16550's time-out
constexpr std::uint8_t RECEIVER_LINE_STATUS = 0x06;
constexpr std::uint8_t RECEIVED_DATA = 0x04;
constexpr std::uint8_t CHARACTER_TIMEOUT = 0x0C;
constexpr std::uint8_t THR_EMPTY = 0x02;
constexpr std::uint8_t MODEM_STATUS = 0x00;
constexpr std::uint8_t UNUSED = 0x30;              // read as 0
constexpr std::uint8_t FIFOS_ENABLED = 0xC0;       // bits 7-6: a 16550A with its FIFOs on
constexpr std::uint8_t FIFO_ENABLED_16550 = 0x80;  // the 16550's FIFO, on but unusable, sets bit 7 only
}  // namespace iir

namespace fcr {
constexpr std::uint8_t FIFO_ENABLE = 0x01;
constexpr std::uint8_t RCVR_FIFO_RESET = 0x02;
constexpr std::uint8_t XMIT_FIFO_RESET = 0x04;
constexpr std::uint8_t DMA_MODE_SELECT = 0x08;
constexpr std::uint8_t RCVR_TRIGGER = 0xC0;  // bits 7-6: the receiver FIFO's trigger level
constexpr std::uint8_t TRIGGER_1 = 0x00, TRIGGER_4 = 0x40, TRIGGER_8 = 0x80, TRIGGER_14 = 0xC0;
constexpr int RCVR_TRIGGER_SHIFT = 6;
}  // namespace fcr

namespace lcr {
constexpr std::uint8_t WLS = 0x03;  // word length select: 5 + WLS data bits
constexpr std::uint8_t WLS_5 = 0x00, WLS_6 = 0x01, WLS_7 = 0x02, WLS_8 = 0x03;
constexpr std::uint8_t STB = 0x04;  // 2 stop bits (1.5 with 5 data bits)
constexpr std::uint8_t PEN = 0x08;  // parity enable
constexpr std::uint8_t EPS = 0x10;  // even parity select
constexpr std::uint8_t STICK_PARITY = 0x20;
constexpr std::uint8_t PARITY = PEN | EPS | STICK_PARITY;
constexpr int PARITY_SHIFT = 3;
constexpr std::uint8_t SET_BREAK = 0x40;
constexpr std::uint8_t DLAB = 0x80;  // divisor latch access
}  // namespace lcr

namespace mcr {
constexpr std::uint8_t DTR = 0x01;
constexpr std::uint8_t RTS = 0x02;
constexpr std::uint8_t OUT1 = 0x04;
constexpr std::uint8_t OUT2 = 0x08;  // gates the interrupt output onto the bus
constexpr std::uint8_t LOOP = 0x10;
constexpr std::uint8_t ALL = DTR | RTS | OUT1 | OUT2 | LOOP;
constexpr std::uint8_t UNUSED = 0xE0;  // read as 0
}  // namespace mcr

namespace lsr {
constexpr std::uint8_t DR = 0x01;  // data ready
constexpr std::uint8_t OE = 0x02;  // overrun error
constexpr std::uint8_t PE = 0x04;  // parity error
constexpr std::uint8_t FE = 0x08;  // framing error
constexpr std::uint8_t BI = 0x10;  // break interrupt
constexpr std::uint8_t THRE = 0x20;         // transmitter holding register (or FIFO) empty
constexpr std::uint8_t TEMT = 0x40;         // transmitter empty: holding and shift register
constexpr std::uint8_t RCVR_FIFO_ERROR = 0x80;  // a byte in the receive FIFO has PE, FE or BI
// What raises the receiver line status interrupt, and what reading LSR clears.
constexpr std::uint8_t LINE_STATUS = OE | PE | FE | BI;
// The errors that travel with a received byte.
constexpr std::uint8_t CHARACTER_ERRORS = PE | FE | BI;
}  // namespace lsr

namespace msr {
constexpr std::uint8_t DCTS = 0x01;  // delta clear to send
constexpr std::uint8_t DDSR = 0x02;  // delta data set ready
constexpr std::uint8_t TERI = 0x04;  // trailing edge ring indicator
constexpr std::uint8_t DDCD = 0x08;  // delta data carrier detect
constexpr std::uint8_t CTS = 0x10;
constexpr std::uint8_t DSR = 0x20;
constexpr std::uint8_t RI = 0x40;
constexpr std::uint8_t DCD = 0x80;
constexpr std::uint8_t DELTAS = DCTS | DDSR | TERI | DDCD;
constexpr std::uint8_t LINES = CTS | DSR | RI | DCD;
}  // namespace msr

}  // namespace pc::uart
