// The door's one way of taking a key: one look at the caller's line and the
// local keyboard, the sysop's hot keys, and the time rules that end the door.
#pragma once
#include <cstdint>

namespace sysop {

// Takes at most one key from the caller's line or the sysop's keyboard
// (0 when none), running the sysop's hot keys and the rules that end the
// door: carrier lost, time used up, five minutes without a key.
std::uint8_t pollInput();
// Ends the door, as the poll does, when the caller's carrier is gone.
void carrierCheck();
// Gives the caller `delta` seconds more (fewer when negative).
void adjustTimeLeft(std::int16_t delta);

}  // namespace sysop
