// What the host side is told about the run that the PC's own screen cannot
// tell it: a line still waiting for its caller, messages the door shows on
// the local screen only, and how the door ended. Nothing here changes what
// the program does; the front-end reports it (stderr, the end-of-door line,
// viewers).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Empty when no line waits; otherwise what it waits on, for the sysop.
void setLineWaiting(std::string text);
const std::string& lineWaiting();

// A message shown on the local console only (code page 437).
void noteLocalMessage(std::string_view text);
const std::vector<std::string>& localMessages();

enum class DoorEnd {
    running,         // not ended yet, or ended in a way nobody noted
    normal,          // the application finished its work
    carrierLost,
    timeUsedUp,
    idle,
    exitKey,         // the sysop's Alt-X or Alt-H
    startupFailure,  // one of the start-up messages
};
// The first end noted wins: a shutdown that starts for one reason keeps it.
void noteDoorEnd(DoorEnd how);
DoorEnd doorEnd();

void resetHostStatus();

}  // namespace pc
