// A machine with the serial driver installed and UARTs on loopback lines.
#pragma once
#include <vector>

#include "serial/port_operations.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/uart_bench.h"

namespace testing_support {

class SerialFixture : public FreshMachine {
protected:
    std::vector<UartOnLoopback> uarts;
    serial::PortHandle port = nullptr;

    void SetUp() override;
    void TearDown() override;
    // A UART of `kind` at the base of COM index `com`, on its table IRQ.
    UartOnLoopback& addUart(pc::UartKind kind, int com = 1);
    // Opens COM index `com` with the door's line settings.
    void openAt(int com, std::int32_t baud = 115200, std::uint16_t rx = 1000, std::uint16_t tx = 1000);
    void run(pc::Nanos d);
    // Time in steps of one character, as a processor serving every interrupt
    // at once would see it.
    void runChars(const UartOnLoopback& u, int count);
};

}  // namespace testing_support
