// The program on the host: the emulated PC set up from the environment
// (console, lines), the DOS program run on it, and the exit code it ends with.
#pragma once

namespace host {

int runDoorProgram(int argc, char** argv, void (*program)());

}  // namespace host
