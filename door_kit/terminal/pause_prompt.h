// The pause prompt and the line-editing helpers the chat builds its line with.
#pragma once
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Shows the pause prompt and waits for Space or Enter (a sysop macro or a
// chat ends it too), then erases it.
void pausePrompt();
// The same prompt, where N (either case) also ends it: false when it did.
bool pauseOrStop();
// pauseOrStop with the door's own prompt (one line, colour codes and all) in
// place of the kit's.
bool pauseOrStop(std::string_view prompt);
// Erases n characters left of the cursor on both screens.
void eraseChars(std::uint8_t n);
// Takes the last word off a line that has passed column 79, erasing it on
// both screens, for the caller to write on the next line: true when it did.
bool wordWrap(Text& line);

}  // namespace terminal
