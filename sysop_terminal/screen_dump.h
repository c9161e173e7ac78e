// The local screen as UTF-8 text: one line a row, trailing blanks dropped.
#pragma once
#include <string>

namespace sysop_terminal {

std::string screenText();
// False when the file cannot be written.
bool writeScreenDump(const std::string& hostPath);

}  // namespace sysop_terminal
