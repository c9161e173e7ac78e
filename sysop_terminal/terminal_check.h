// Whether the terminal on standard output can show the local screen.
#pragma once
#include <string>

namespace sysop_terminal {

// Empty when TERM names a terminal that can place the cursor; otherwise
// what stands in the way, for the sysop.
std::string terminalProblem();

}  // namespace sysop_terminal
