// The door's one way of taking a key: one look at the caller's line and the
// local keyboard, the sysop's hot keys, and the time rules that end the door.
#pragma once
#include <cstdint>

namespace sysop {

std::uint8_t pollInput();
void adjustTimeLeft(std::int16_t delta);

}  // namespace sysop
