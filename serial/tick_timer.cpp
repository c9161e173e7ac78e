#include "serial/tick_timer.h"

#include "pc/bios.h"
#include "pc/machine.h"
#include "serial/port_operations.h"

namespace serial {

std::int32_t currentTicks() { return static_cast<std::int32_t>(pc::biosTickCount()); }

void awaitTicks(std::int32_t from, std::int32_t ticks) {
    if (ticks < 0) ticks = 0;
    if (ticks > ticksPerDay) ticks = ticksPerDay;
    pc::awaitTick(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(ticks));
}

void timerStart(TickTimer& t, std::int32_t ticks) {
    pc::OwnWait wait;
    if (ticks > ticksPerDay) ticks = ticksPerDay;
    t.start = currentTicks();
    t.expiry = t.start + ticks;
}

bool timerExpired(const TickTimer& t) {
    pc::OwnWait wait;
    auto now = currentTicks();
    if (now > t.expiry) return true;
    // Past midnight the count reads a day less than the expiry's.
    auto reached = now < t.start ? static_cast<std::int64_t>(now) + ticksPerDay : now;
    if (reached > t.expiry) return true;
    // The first count past the expiry ends it.
    awaitTicks(now, static_cast<std::int32_t>(t.expiry + std::int64_t{1} - reached));
    return false;
}

bool drainShouldStop(PortHandle h, const TickTimer& t) {
    if (timerExpired(t)) {
        comResult = errTimeout;
        return true;
    }
    if (h->abortCheck()) {
        comResult = errAborted;
        return true;
    }
    return false;
}

void waitOutputDrained(PortHandle h, std::uint16_t ticks) {
    comResult = 0;
    TickTimer t;
    timerStart(t, ticks);
    while (comResult == 0 && h->txCount != 0) {
        if (drainShouldStop(h, t)) break;
    }
    auto plain = comResult % reportedOffset;
    if (plain == errTimeout || plain == errAborted)
        portOps.reportPortError(h, static_cast<std::uint16_t>(plain + reportedOffset));
}

}  // namespace serial
