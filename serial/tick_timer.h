// Waits measured in BIOS timer ticks, surviving the midnight reset of the
// count, and the driver's one timed wait: for the transmit ring to drain.
#pragma once
#include <cstdint>

#include "serial/port_record.h"

namespace serial {

constexpr std::int32_t ticksPerDay = 1573040;

struct TickTimer {
    std::int32_t start;
    std::int32_t expiry;
};

// The BIOS tick count, read as one consistent value.
std::int32_t currentTicks();
// A wait of the kit's has something to do `ticks` ticks after the count
// `from` (one it read): the machine need not wake it sooner.
void awaitTicks(std::int32_t from, std::int32_t ticks);

void timerStart(TickTimer& t, std::int32_t ticks);
// Also says when the timer runs out, so that a loop waiting on it sleeps
// until then (or until something else comes).
bool timerExpired(const TickTimer& t);
bool drainShouldStop(PortHandle h, const TickTimer& t);
void waitOutputDrained(PortHandle h, std::uint16_t ticks);

}  // namespace serial
