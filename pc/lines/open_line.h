// Opening the line a DOOR_COMn value names: a line that rings until the door
// answers (a listening socket, a new pty), dialling out, taking over an
// inherited descriptor, stdio, a serial device.
#pragma once
#include <memory>
#include <string>

#include "pc/lines/line.h"
#include "pc/lines/line_setting.h"

namespace pc {

// `name` (DOOR_COM2 and so on) goes into what is said on standard error.
// Null with `error` set when the line cannot be had.
std::unique_ptr<Line> openLine(const LineSetting& setting, const std::string& name, std::string& error);

}  // namespace pc
