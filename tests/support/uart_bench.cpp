#include "tests/support/uart_bench.h"

namespace testing_support {

UartOnLoopback attachUart(pc::UartKind kind, std::uint16_t base, int irq) {
    auto line = std::make_unique<pc::LoopbackLine>();
    auto* raw = line.get();
    return UartOnLoopback{raw, std::make_unique<pc::Uart>(kind, base, irq, std::move(line))};
}

}  // namespace testing_support
