#include "serial/serial_driver.h"

#include "serial/flow_control.h"
#include "serial/port_operations.h"
#include "serial/port_registry.h"
#include "serial/uart_driver.h"

namespace serial {

void initSerialDriver() {
    installPortOpStubs();
    initPortRegistry();
    portOps = PortOps{
        .openPortWithSettings = openPortWithSettings,
        .openPort = openPort,
        .closePort = closePort,
        .setLineParams = setLineParams,
        .getLineParams = getLineParams,
        .setModemControl = setModemControl,
        .getModemControl = getModemControl,
        .getChar = getChar,
        .peekChar = peekChar,
        .putChar = putChar,
        .startTransmit = startTransmit,
        .charReady = charReady,
        .transmitReady = transmitReady,
        .sendBreak = sendBreak,
        .activatePort = activatePort,
        .deactivatePort = deactivatePort,
        .saveUartState = saveUartState,
        .restoreUartState = restoreUartState,
        .reportPortError = reportPortError,
        .readLineStatus = readLineStatus,
        .readModemStatus = readModemStatus,
        .setHardwareFlow = setHardwareFlow,
        .hardwareFlowState = hardwareFlowState,
        .setSoftwareFlow = setSoftwareFlow,
        .softwareFlowState = softwareFlowState,
        .setFlowChars = setFlowChars,
        .bufferStatus = bufferStatus,
        .flushBuffers = flushBuffers,
        .setComDefaults = setComDefaults,
    };
}

}  // namespace serial
