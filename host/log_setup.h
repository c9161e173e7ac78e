// Where the host's log goes (pc/host_log.h), as DOOR_LOG says: auto (the
// default: the start and end lines on stderr when stderr is not a terminal),
// stderr (always), none (never), syslog (every line also to the system log),
// or a file, named by a path with a "/" (every line also appended to it).
// Standard error that is the caller's line gets nothing: the lines go to the
// file or the system log DOOR_LOG names, else to the system log.
#pragma once
#include <string>

namespace host {

// Sets up the host log; false with `error` set. `stderrIsCallers`: standard
// error is the caller's line.
bool setUpLog(bool stderrIsCallers, std::string& error);

// Standard error turned out to be the caller's line once the line was
// known: from now on nothing goes there.
void keepLogOffStderr();

}  // namespace host
