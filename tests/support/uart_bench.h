// An emulated UART with the loopback line at a COM port's address, for tests.
#pragma once
#include <memory>

#include "pc/lines/loopback_line.h"
#include "pc/uart.h"

namespace testing_support {

struct UartOnLoopback {
    pc::LoopbackLine* line;
    std::unique_ptr<pc::Uart> uart;
};

UartOnLoopback attachUart(pc::UartKind kind, std::uint16_t base = 0x2F8, int irq = 3);

}  // namespace testing_support
