// The pause prompt and the line-editing helpers the chat builds its line with.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace terminal {

void pausePrompt();
void eraseChars(std::uint8_t n);
bool wordWrap(Text& line);

}  // namespace terminal
