// Bringing the door up on a node and taking it down again.
#pragma once
#include "door_kit/session/counted_string.h"

namespace session {

// The kit's name-and-version line, 75 characters.
extern const char* const bannerLine;

void doorKitInit();
void doorStartup();
void doorShutdown();
void reopenPort();
[[noreturn]] void fatalStartError(const Text& message);

}  // namespace session
