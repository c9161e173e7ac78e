// What the host's log learns (pc/host_log.h): the messages the local screen
// showed when nobody could see it, the host-side cause of a bad end (a drive
// not mapped, a missing host file, a port not set, the file behind a
// run-time error) with a hint at the fix, a start line when the call begins,
// and one end line: node, how it ended and what failed, caller, minutes used.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace host {

// Async-signal-safe: the host signal the door is asked to end on.
void noteEndSignal(int signal);

// The DOOR_COMn settings, for the start line: the COM number and the text.
// `keysPossible`: a sysop's terminal or a viewer socket may give keys; when
// neither does and the session is local, nobody can answer a pause.
void reportCallStarts(std::vector<std::pair<int, std::string>> lines, bool keysPossible);

struct EndFacts {
    int exitCode = 0;
    bool screenSeen = false;       // a terminal or a viewer showed the local screen
    std::vector<int> portsSet;     // the COM numbers that have a DOOR_COMn
    bool bridged = false;          // the records came from --drop-file
    bool writeBackFailed = false;  // the BBS's drop file could not be written back
    bool captureFailed = false;    // a capture stopped or did not start (pc::captureFailed)
};

// How the door ended, as the end line says it: "normal", "carrier lost",
// "start-up failure: File Not Found C:\BBS\CONFIG.3", "run-time error 5:
// C:\BBS\NODE1\KVDOOR.1", "signal SIGTERM", ...
std::string howItEnded(const EndFacts& facts);

// Writes the report's lines to the log.
void reportDoorEnd(const EndFacts& facts);

// The message and the end line of a door that the host side refused before
// it ran, with that refusal's exit code.
void reportRefusal(int exitCode, const std::string& message);

}  // namespace host
