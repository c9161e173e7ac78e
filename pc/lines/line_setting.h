// What DOOR_COM1 .. DOOR_COM8 say about the line behind a port:
// KIND[:ARGS][,OPTION...].
#pragma once
#include <optional>
#include <string>

#include "pc/uart.h"

namespace pc {

enum class LineKind { tcpListen, tcpConnect, fd, stdio, pty, serial };

struct LineSetting {
    LineKind kind = LineKind::stdio;
    std::string host;  // tcp
    int port = 0;      // tcp
    int fd = -1;       // fd
    std::string path;  // pty link, serial device
    bool telnet = false;
    // The BBS has agreed the telnet options with the caller already: the
    // door neither offers nor answers. By default on a descriptor the BBS
    // handed over (fd:N); `telnet=agreed` and `telnet=negotiate` say it.
    bool telnetAgreed = false;
    bool utf8 = false;
    UartKind uart = UartKind::u16550A;
};

// The setting, or what is wrong with the text in `error`.
std::optional<LineSetting> parseLineSetting(const std::string& text, std::string& error);

}  // namespace pc
