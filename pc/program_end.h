// How the program ends: exit procedures, the run-time error report, and the
// exit code handed back to main.
#pragma once

namespace pc {

// Customary run-time error numbers.
enum RuntimeErrorCode : int {
    errFileNotFound = 2,
    errPathNotFound = 3,
    errAccessDenied = 5,
    errDiskRead = 100,
    errDiskWrite = 101,
    errFileNotOpen = 103,
    errInvalidNumber = 106,
};

// Thrown by endProgram and caught by main, which returns the code.
struct ProgramExit {
    int code;
};

using ExitProc = void (*)();

// Runs at every end of the program, before the procedures installed earlier.
void addExitProc(ExitProc proc);

// Halt: runs the exit procedures once and ends the program with `code`.
[[noreturn]] void endProgram(int code);

// "Runtime error N at SSSS:OOOO." on the local screen and standard error,
// then the program ends with exit code N. The code location names the call.
[[noreturn]] void runtimeError(int code, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The program has decided to end: an end was noted for the host, a host
// signal came, or it halted. What a caller types from here on is no longer
// the program's.
bool endDecided();

void resetProgramEnd();

}  // namespace pc
