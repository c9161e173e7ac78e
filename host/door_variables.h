// The DOOR_ variables the door reads. Any other name that starts with DOOR_
// is a mistake the host should hear of (a misspelt DOOR_CONSOLE, a DOOR_COM9
// for a port the PC does not have), not a setting silently ignored.
#pragma once
#include <string>

namespace host {

// False with `error` saying which variable is wrong.
bool checkDoorVariables(char** environment, std::string& error);

}  // namespace host
