// Texts a neighbour or a door chooses (socket names, how a door ended, why
// it refused), made fit for the sysop's terminal: printable UTF-8 as it is,
// and every control byte (C0, DEL, C1 in either form) or byte that is not
// UTF-8 as \xNN, so that none of it can retitle, clear, answer for or type
// into the terminal it is written to.
#pragma once
#include <string>
#include <string_view>

namespace node_socket {

std::string terminalText(std::string_view text);

}  // namespace node_socket
