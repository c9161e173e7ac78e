#include "serial/serial_driver.h"

#include "serial/flow_control.h"
#include "serial/port_operations.h"
#include "serial/port_ops.h"
#include "serial/port_registry.h"
#include "serial/uart_driver.h"

namespace serial {

void initSerialDriver() {
    installPortOpStubs();
    initPortRegistry();
    portOps = PortOps{
        openPortWithSettings, openPort,          closePort,        setLineParams,     getLineParams,
        setModemControl,      getModemControl,   getChar,          peekChar,          putChar,
        startTransmit,        charReady,         transmitReady,    sendBreak,         activatePort,
        deactivatePort,       saveUartState,     restoreUartState, reportPortError,   readLineStatus,
        readModemStatus,      setHardwareFlow,   hardwareFlowState, setSoftwareFlow,  softwareFlowState,
        setFlowChars,         bufferStatus,      flushBuffers,     setComDefaults,
    };
}

}  // namespace serial
