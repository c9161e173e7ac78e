// Where a PC finds its serial ports COM1..COM8: the UART's base I/O address,
// its IRQ line and the vector that IRQ arrives on. The emulated PC puts its
// UARTs there, and the serial driver starts from these defaults.
#pragma once
#include <cstdint>

#include "pc/pic_registers.h"

namespace pc {

struct ComPort {
    std::uint16_t base;
    std::uint8_t irq;
    std::uint8_t vector;
};

constexpr std::uint8_t vectorOfIrq(std::uint8_t irq) {
    return static_cast<std::uint8_t>(irq < pic::LINES_PER_CHIP ? pic::MASTER_VECTOR_BASE + irq
                                                               : pic::SLAVE_VECTOR_BASE + irq - pic::LINES_PER_CHIP);
}

constexpr ComPort comPorts[8] = {
    {0x3F8, 4, vectorOfIrq(4)},  {0x2F8, 3, vectorOfIrq(3)},  {0x3E8, 4, vectorOfIrq(4)},  {0x2E8, 3, vectorOfIrq(3)},
    {0x4220, 3, vectorOfIrq(3)}, {0x4228, 3, vectorOfIrq(3)}, {0x5220, 3, vectorOfIrq(3)}, {0x5228, 3, vectorOfIrq(3)},
};

}  // namespace pc
