// The sysop's two-row status line on screen rows 1 and 2, written straight
// into screen memory. Never sent to the caller.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace sysop {

// part 1 everything, 2 handle and location, 3 time and memory, 4 blank in the
// status colours, 5 flags, 6 clear to black.
void drawStatusLine(std::uint8_t part);

void putStatusText(std::uint8_t column, std::uint8_t row, const Text& text, std::uint8_t fg, std::uint8_t bg);

}  // namespace sysop
