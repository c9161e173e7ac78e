// A door run as root makes its files and sockets as root. In a folder of the
// BBS's user they stand in the way of every later door run as that user (a
// log file it may not append to, a socket it may not replace): the door says
// so in one line.
#pragma once
#include <string>
#include <vector>

namespace host {

// The line for the log, or empty: `willMake` holds the paths the door is
// about to make if they are not there yet (looked at before it makes any).
std::string rootWarning(const std::vector<std::string>& willMake);

}  // namespace host
