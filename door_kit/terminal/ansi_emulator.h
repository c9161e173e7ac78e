// Raw texts that already hold ANSI sequences: sent to the caller unchanged
// and replayed on the local console by a small interpreter.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace terminal {

void writeAnsi(const Text& text);
void writeAnsiLine(const Text& text);
void ansiFeed(char ch);
std::uint16_t nextParam();

void resetAnsiEmulator();

}  // namespace terminal
