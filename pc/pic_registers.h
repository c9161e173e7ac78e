// The 8259A programmable interrupt controller's ports, initialization and
// operation command words, named as the data sheet names them; and how the
// PC wires its pair. Shared by the emulated controllers and the code that
// programs them.
#pragma once
#include <cstdint>

namespace pc::pic {

// Ports: A0 = 0 is the command port, A0 = 1 the data (mask) port.
constexpr std::uint16_t MASTER_COMMAND = 0x20, MASTER_DATA = 0x21;
constexpr std::uint16_t SLAVE_COMMAND = 0xA0, SLAVE_DATA = 0xA1;

// The PC's wiring: IRQ 0-7 on the master, 8-15 on the slave, which is
// cascaded on the master's IR2; the BIOS's ICW2 vector bases.
constexpr int LINES_PER_CHIP = 8;
constexpr int IRQ_LINES = 16;
constexpr int CASCADE_IRQ = 2;
constexpr std::uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr std::uint8_t SLAVE_VECTOR_BASE = 0x70;

// ICW1, written to the command port with D4 set.
namespace icw1 {
constexpr std::uint8_t IC4 = 0x01;   // ICW4 needed
constexpr std::uint8_t SNGL = 0x02;  // single chip, no ICW3
constexpr std::uint8_t ADI = 0x04;   // call address interval 4
constexpr std::uint8_t LTIM = 0x08;  // level-triggered mode
constexpr std::uint8_t ICW1 = 0x10;  // D4: marks ICW1
}  // namespace icw1

// ICW2: the vector base, T7-T3.
namespace icw2 {
constexpr std::uint8_t VECTOR_BASE = 0xF8;
}  // namespace icw2

// ICW4.
namespace icw4 {
constexpr std::uint8_t UPM = 0x01;   // 8086 mode
constexpr std::uint8_t AEOI = 0x02;  // automatic end of interrupt
constexpr std::uint8_t MS = 0x04;    // buffered master
constexpr std::uint8_t BUF = 0x08;
constexpr std::uint8_t SFNM = 0x10;  // special fully nested mode
}  // namespace icw4

// OCW1 is the interrupt mask register, written to the data port: M7-M0.

// OCW2, written to the command port with D4 and D3 clear.
namespace ocw2 {
constexpr std::uint8_t LEVEL = 0x07;  // L2-L0
constexpr std::uint8_t EOI = 0x20;
constexpr std::uint8_t SL = 0x40;  // specific level
constexpr std::uint8_t R = 0x80;   // rotate
constexpr std::uint8_t COMMAND = R | SL | EOI;
constexpr std::uint8_t NON_SPECIFIC_EOI = EOI;
constexpr std::uint8_t SPECIFIC_EOI = SL | EOI;
}  // namespace ocw2

// OCW3, written to the command port with D4 clear and D3 set.
namespace ocw3 {
constexpr std::uint8_t RIS = 0x01;  // read the in-service register (with RR)
constexpr std::uint8_t RR = 0x02;   // read register: RIS chooses which
constexpr std::uint8_t P = 0x04;    // poll
constexpr std::uint8_t OCW3 = 0x08;  // D3: marks OCW3
constexpr std::uint8_t SMM = 0x20;   // special mask mode
constexpr std::uint8_t ESMM = 0x40;
constexpr std::uint8_t READ_IRR = OCW3 | RR;
constexpr std::uint8_t READ_ISR = OCW3 | RR | RIS;
}  // namespace ocw3

// D4 and D3 of a command-port write tell ICW1, OCW2 and OCW3 apart.
constexpr std::uint8_t COMMAND_KIND = icw1::ICW1 | ocw3::OCW3;

}  // namespace pc::pic
