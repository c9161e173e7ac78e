// What the host's log learns on stderr when the door ends: the messages the
// local screen showed when nobody could see it, the host-side cause of a
// bad end (a drive not mapped, a missing host file, a port not set, the file
// behind a run-time error), and one end line: node, caller, how it ended,
// minutes used.
#pragma once
#include <string>
#include <vector>

namespace frontend {

// DOOR_LOG: auto (the default: the end line when stderr is not a terminal),
// stderr (always) or none.
enum class LogMode { autoDetect, always, none };
// False after saying what is wrong.
bool readLogSetting(LogMode& mode);

// Async-signal-safe: the host signal the door is asked to end on.
void noteEndSignal(int signal);

struct EndFacts {
    int exitCode = 0;
    bool screenSeen = false;     // a terminal or a viewer showed the local screen
    bool endLine = false;        // the log wants the end line
    std::vector<int> portsSet;   // the COM numbers that have a DOOR_COMn
};

// How the door ended, as the end line says it: "normal", "carrier lost",
// "run-time error 5", "signal SIGTERM", ...
std::string howItEnded(int exitCode);

// The name every line starts with: the program's own (argv[0] without its
// folder), so that each door built on the kit names itself in the log.
void setProgramName(const std::string& argv0);

// Writes the report's lines to stderr.
void reportDoorEnd(const EndFacts& facts);
bool wantsEndLine(LogMode mode);

}  // namespace frontend
