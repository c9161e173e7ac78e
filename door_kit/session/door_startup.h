// Bringing the door up on a node and taking it down again.
#pragma once
#include "door_kit/session/counted_string.h"

namespace session {

// The kit's name-and-version line, 75 characters.
extern const char* const bannerLine;

// The exit code of every start-up failure (the usage line, an invalid node,
// SYSTEM unset, CONFIG or KVDOOR missing, a port that cannot be opened): a
// host must be able to tell a door that never ran from one that did.
constexpr int exitStartupFailure = 10;

void doorKitInit();
void doorStartup();
void doorShutdown();
void reopenPort();
[[noreturn]] void fatalStartError(const Text& message);

}  // namespace session
