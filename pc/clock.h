// The machine's time base: the monotonic clock every device advances by, and
// the local date and time of day behind the BIOS tick count and DOS services.
#pragma once
#include <cstdint>

namespace pc {

using Nanos = std::int64_t;

constexpr Nanos nanosPerSecond = 1'000'000'000;
constexpr Nanos nanosPerDay = 86'400 * nanosPerSecond;
constexpr std::uint32_t ticksPerDay = 1'573'040;

struct CalendarDate {
    int year;
    int month;
    int day;
    int dayOfWeek;  // 0 = Sunday
};

struct TimeOfDay {
    int hour;
    int minute;
    int second;
    int hundredths;
};

namespace detail {
// The clock's own time as last read, and how many more reads it serves
// (the host's clock is read once for several safe points).
extern Nanos clockSeenAt;
extern int clockReadsLeft;
// The hold, read inline at every safe point; only holdClockAt, releaseClock
// and the manual clock's moves change it.
extern bool clockIsHeld;
extern Nanos clockHeldAt;
// When the tick the BIOS data area shows ends (monotonic time); set by the
// BIOS as it copies the count, and back to 0 (copy at once) whenever the
// clock starts afresh or the count is held or let go; and the time it was
// copied at (the tick ends at biosClockUntil for any time from there).
extern Nanos biosClockUntil;
extern Nanos biosClockFrom;
}  // namespace detail

Nanos clockNowFromSource();
// The clock's own time, whether or not it is held.
inline Nanos clockNow() {
    if (detail::clockReadsLeft > 0) {
        --detail::clockReadsLeft;
        return detail::clockSeenAt;
    }
    return clockNowFromSource();
}

// Monotonic nanoseconds since the machine started: the clock's own time, or
// the time it is held at.
inline Nanos now() { return detail::clockIsHeld ? detail::clockHeldAt : clockNow(); }
// Whether the clock's own time has reached `t` (the host's clock is read
// only when the time last read does not settle it).
bool clockReached(Nanos t);
// Time has passed outside the program (the machine slept): the next read of
// the clock is the host's own.
void clockSlept();
// The clock's own time when it was last read, without reading the host's
// clock: for what follows the sysop's time (a redraw), not the program's.
Nanos clockSeen();

// While the machine takes the events that fell due as it slept, time stands
// at each event in turn; releasing it returns to the clock's own time.
void holdClockAt(Nanos t);
void releaseClock();
inline bool clockHeld() { return detail::clockIsHeld; }

// Ticks since midnight (0 .. ticksPerDay - 1), derived from local time: now,
// and at monotonic time `t`.
std::uint32_t ticksNow();
std::uint32_t ticksAtTime(Nanos t);

CalendarDate dateNow();
TimeOfDay timeNow();

// Start of the next tick, in monotonic nanoseconds: after now, and after
// monotonic time `t` (never while the BIOS count is held).
Nanos nextTickAfterUncached(Nanos t);
inline Nanos nextTickAfter(Nanos t) {
    return t >= detail::biosClockFrom && t < detail::biosClockUntil ? detail::biosClockUntil : nextTickAfterUncached(t);
}
inline Nanos nextTickAt() { return nextTickAfter(now()); }
// Ticks counted on across midnights: a day's count plus ticksPerDay for
// each midnight passed since the day the machine started. The one at
// monotonic time `t`, and when one starts (never while the count is held).
std::int64_t tickIndexAt(Nanos t);
Nanos tickIndexStart(std::int64_t index);

// While the machine waits for something outside the program's time (a
// caller ringing before the door may go on), the BIOS tick count stands
// still and afterwards goes on from where it stood; the date and time of day
// DOS gives keep following the host's clock.
void holdBiosTicks();
void releaseBiosTicks();

// Real clock: local time of day read from the host, advancing with the
// host's monotonic clock.
void useRealClock();

// Manual clock for tests: time stands still until a test moves it (which
// also ends a hold).
void useManualClock(CalendarDate date, Nanos sinceMidnight);
bool manualClock();
void advanceClock(Nanos by);
void advanceClockTo(Nanos monotonic);
// Moves the manual clock forward so the tick count reads `ticks` (crossing
// midnight when `ticks` is lower than the count now).
void advanceToTick(std::uint32_t ticks);
void advanceTicks(std::uint32_t count);

}  // namespace pc
