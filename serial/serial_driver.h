// Bringing the serial driver up at program start: the operation table, the
// port registry with its exit clean-up, and the UART driver's operations.
#pragma once

namespace serial {

void initSerialDriver();

}  // namespace serial
