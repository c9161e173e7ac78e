// The node the door will take from its DOS command line, known to the host
// side before the door runs.
#pragma once
#include <string>
#include <vector>

namespace frontend {

// By the door's rules for its first argument: the first 80 characters,
// blanks, a sign, decimal or "$" and hexadecimal. 0 when that is no node
// 1..255 (the door then says so itself). `dosArgs` has argv[0] first.
int commandLineNode(const std::vector<std::string>& dosArgs);

}  // namespace frontend
