// Setting up and asking after hardware (DTR/RTS against CTS/DSR) and
// software (XON/XOFF) flow control; the interrupt service and getChar run it.
#pragma once
#include <cstdint>

#include "serial/port_record.h"

namespace serial {

void setHardwareFlow(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t options);
std::uint8_t hardwareFlowState(PortHandle h);
void setSoftwareFlow(PortHandle h, bool enable, std::uint16_t high, std::uint16_t low, std::uint8_t mode);
std::uint8_t softwareFlowState(PortHandle h);
void setFlowChars(PortHandle h, std::uint8_t xon, std::uint8_t xoff, bool release);

}  // namespace serial
