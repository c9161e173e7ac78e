#include "serial/serial_driver.h"

#include "serial/port_ops.h"

namespace serial {

void initSerialDriver() { installPortOpStubs(); }

}  // namespace serial
