// The caller's time in whole seconds from the BIOS tick count, 18.2 ticks a
// second, across midnight.
#pragma once
#include <cstdint>

namespace session {

constexpr double ticksPerSecond = 18.2;
constexpr std::int32_t idleLimitSeconds = 300;

// Seconds added at the 32-bit limits: a time near either end stays at that
// end instead of wrapping round to the other.
std::int32_t addSeconds(std::int32_t seconds, std::int32_t delta);

std::int32_t elapsedSince(std::int32_t start);
std::int32_t timeLeftNow();
std::int32_t idleSecondsLeft();
std::int32_t statusTickDue();
void restoreDoorWindow();

}  // namespace session
