// The caller's time in whole seconds from the BIOS tick count, 18.2 ticks a
// second, across midnight.
#pragma once
#include <cstdint>

namespace session {

constexpr double ticksPerSecond = 18.2;
constexpr std::int32_t idleLimitSeconds = 300;

std::int32_t elapsedSince(std::int32_t start);
std::int32_t timeLeftNow();
std::int32_t idleSecondsLeft();
std::int32_t statusTickDue();
void restoreDoorWindow();

}  // namespace session
