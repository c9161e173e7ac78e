// The program on the host: the emulated PC set up from the environment
// (console, lines), the DOS program run on it, and the exit code it ends with.
#pragma once

namespace host {

// A door's main: runs `program` (the door) on the emulated PC that the
// environment sets up, with the host's options taken off the command line,
// and gives the exit code for main to return.
int runDoorProgram(int argc, char** argv, void (*program)());

}  // namespace host
