// Raw texts that already hold ANSI sequences: sent to the caller unchanged
// and replayed on the local console by a small interpreter.
#pragma once
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Sends `text` (of any length, all of it) to the caller as it stands and
// replays it on the local screen.
void writeAnsi(std::string_view text);
// The same, followed by a line end.
void writeAnsiLine(std::string_view text);
// One character through the local interpreter, for the local screen only.
void ansiFeed(char ch);
// Takes the next number off the parameters of the sequence being read.
std::uint16_t nextParam();

// The interpreter's start state, for tests.
void resetAnsiEmulator();

}  // namespace terminal
