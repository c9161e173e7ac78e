// The caller's time in whole seconds from the BIOS tick count, 18.2 ticks a
// second, across any number of midnights.
#pragma once
#include <cstdint>

namespace session {

constexpr double ticksPerSecond = 18.2;
constexpr std::int32_t idleLimitSeconds = 300;
constexpr std::int32_t statusRefreshSeconds = 1;

// Seconds added at the 32-bit limits: a time near either end stays at that
// end instead of wrapping round to the other.
std::int32_t addSeconds(std::int32_t seconds, std::int32_t delta);

// The BIOS tick count with a day's ticks added for every midnight since the
// door began: what the clock stamps hold, so that a call counts across any
// number of midnights.
std::int32_t sessionTicks();
// Whole seconds since the stamp `start`.
std::int32_t elapsedSince(std::int32_t start);
// The fewest ticks that elapsedSince counts as `seconds` (0 for none or
// fewer; a day's ticks at most: the count goes round then).
std::int32_t ticksForSeconds(std::int32_t seconds);
// The caller's seconds left now: the record's time less the seconds since the door began.
std::int32_t timeLeftNow();
// The caller's whole minutes left now, as the status line's "Left: " shows
// them: the seconds divided by 60 toward zero (119 seconds are 1 minute).
std::int32_t minutesLeftNow();
// Seconds until five minutes without a key end the door.
std::int32_t idleSecondsLeft();
// Seconds until the status line's clock is due (0 or less: now).
std::int32_t statusTickDue();
// The door window below the status line again, the cursor on the same cell of it.
void restoreDoorWindow();

}  // namespace session
