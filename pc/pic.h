// The 8259A pair: master at 0x20/0x21 (vectors 08h-0Fh), slave at 0xA0/0xA1
// (vectors 70h-77h) cascaded on master IRQ 2. Edge-triggered, fixed priority.
#pragma once
#include <cstdint>

namespace pc {

// Level of an interrupt request input (IRQ 0-15); a rising edge latches it.
void setIrqLine(int irq, bool level);

// The vector of the highest-priority deliverable request, acknowledged
// (request cleared, in-service set), or -1 when none can be delivered.
int acknowledgeInterrupt();

struct PicRegisters {
    std::uint8_t irr, isr, imr;
};
PicRegisters masterPic();
PicRegisters slavePic();

void resetPic();

}  // namespace pc
