// Bringing the door up on a node and taking it down again.
#pragma once
#include <string_view>

#include "door_kit/session/capture_file.h"
#include "door_kit/session/counted_string.h"

namespace session {

// The kit's name-and-version line, 75 characters.
extern const char* const bannerLine;

// The exit code of every start-up failure (the usage line, an invalid node,
// SYSTEM unset, CONFIG or KVDOOR missing, a port that cannot be opened): a
// BBS must be able to tell a door that never ran from one that did.
constexpr int exitStartupFailure = 10;
// The exit code after a file of the door's own was not found (its settings,
// a data file): the shutdown has run, the door's work was not done.
constexpr int exitFileMissing = 11;

// A door on the kit, first to last: doorStart() brings it up on its node, the
// door does its work through the kit's calls, and doorFinish() ends it.
// Every other end (the caller's carrier, time or idle minutes, the sysop's
// exit key) comes from inside the input poll and needs nothing of the door.

// Brings the door up: the console, the direct video writer, the serial
// driver and the kit (doorKitInit); returns only when the door may run.
void doorStart();
// Writes the caller record back (doorShutdown) and ends the program with
// exit code 0: the door's own end once its work is done.
[[noreturn]] void doorFinish();
// For a file of the door's own that is missing: the banner, the rule and
// "■ File Not Found: " + name on the local screen, the kit's shutdown, and
// the end with exit code 11.
[[noreturn]] void doorFileMissing(std::string_view name);

// Stamps the start and runs doorStartup, once the parts below are ready.
void doorKitInit();
// Takes the node, SYSTEM, CONFIG.<node> and KVDOOR.<node>, opens the
// capture file and the caller's port, and sets up the door window.
void doorStartup();
// Closes the capture file, writes the caller record back with the seconds
// left, drains and closes the port (DTR and RTS stay up for the BBS).
void doorShutdown();
// Closes the caller's port and opens it again at the caller's line speed.
void reopenPort();
// Shows the banner, the rule and `message` on the local screen and ends the
// program before anything is written back.
[[noreturn]] void fatalStartError(const Text& message);

}  // namespace session
