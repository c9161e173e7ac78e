#include "serial/tick_timer.h"

#include "pc/bios.h"
#include "serial/port_operations.h"

namespace serial {

std::int32_t currentTicks() { return static_cast<std::int32_t>(pc::biosTickCount()); }

void timerStart(TickTimer& t, std::int32_t ticks) {
    if (ticks > ticksPerDay) ticks = ticksPerDay;
    t.start = currentTicks();
    t.expiry = t.start + ticks;
}

bool timerExpired(const TickTimer& t) {
    auto now = currentTicks();
    if (now > t.expiry) return true;
    if (now < t.start) return now + ticksPerDay > t.expiry;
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
