#include "pc/clock.h"

#include <ctime>
#include <limits>

namespace pc {
namespace detail {
bool clockIsHeld = false;
Nanos clockHeldAt = 0;
Nanos biosClockUntil = 0;
Nanos biosClockFrom = 0;
Nanos clockSeenAt = 0;
int clockReadsLeft = 0;
}  // namespace detail

namespace {
using detail::clockHeldAt;
using detail::clockIsHeld;

struct ClockState {
    bool manual = false;
    Nanos hostBase = 0;        // host monotonic time at start (real clock)
    Nanos manualNow = 0;       // monotonic time (manual clock)
    CalendarDate startDate{1994, 3, 7, 1};
    Nanos startSinceMidnight = 0;
    // The BIOS count stands still while the machine waits outside time.
    bool biosHeld = false;
    Nanos biosHeldAt = 0;   // monotonic time the hold began
    Nanos biosHeldFor = 0;  // all earlier holds together
    // The tick last asked for and the BIOS times of day it covers.
    std::uint32_t tick = 0;
    Nanos tickFrom = 0, tickUntil = 0;
};

// Safe points come every few instructions, and a read of the host's clock
// costs more than the work between two of them: one read serves this many,
// a few microseconds at most. After a sleep the next read is the host's.
constexpr int readsPerHostRead = 8;

ClockState state;

Nanos hostMonotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * nanosPerSecond + ts.tv_nsec;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

CalendarDate addDays(CalendarDate d, Nanos n) {
    for (Nanos i = 0; i < n; ++i) {
        d.dayOfWeek = (d.dayOfWeek + 1) % 7;
        if (++d.day > daysInMonth(d.year, d.month)) {
            d.day = 1;
            if (++d.month > 12) {
                d.month = 1;
                ++d.year;
            }
        }
    }
    return d;
}

Nanos localTimeSinceStart() { return state.startSinceMidnight + now(); }

// The time of day the BIOS count follows at monotonic time `t`: local time
// less every hold.
Nanos biosTimeAt(Nanos t) {
    return state.startSinceMidnight + (state.biosHeld ? state.biosHeldAt : t) - state.biosHeldFor;
}

Nanos biosTimeSinceStart() { return biosTimeAt(now()); }

// ticksPerDay / nanosPerDay reduced, so products stay within 64 bits.
constexpr Nanos tickNumerator = ticksPerDay / 80;          // 19663
constexpr Nanos tickDenominator = nanosPerDay / 80;        // 1.08e12

std::uint32_t ticksAt(Nanos sinceMidnight) {
    auto ns = sinceMidnight % nanosPerDay;
    return static_cast<std::uint32_t>(ns * tickNumerator / tickDenominator);
}

// First nanosecond of the day at which the tick count reads `ticks`.
Nanos tickStart(std::uint32_t ticks) {
    return (static_cast<Nanos>(ticks) * tickDenominator + tickNumerator - 1) / tickNumerator;
}

}  // namespace

// The manual clock's time serves every read until the clock is moved.
Nanos clockNowFromSource() {
    using detail::clockReadsLeft;
    using detail::clockSeenAt;
    if (state.manual) {
        clockReadsLeft = std::numeric_limits<int>::max();
        return clockSeenAt = state.manualNow;
    }
    clockReadsLeft = readsPerHostRead - 1;
    return clockSeenAt = hostMonotonic() - state.hostBase;
}

void clockSlept() { detail::clockReadsLeft = 0; }

Nanos clockSeen() { return state.manual ? state.manualNow : detail::clockSeenAt; }

bool clockReached(Nanos t) { return t <= detail::clockSeenAt || t <= clockNow(); }

void holdClockAt(Nanos t) {
    clockIsHeld = true;
    clockHeldAt = t;
}

void releaseClock() { clockIsHeld = false; }

std::uint32_t ticksNow() { return ticksAtTime(now()); }

// Asked at every safe point: the tick stays the same for 55 ms.
std::uint32_t ticksAtTime(Nanos t) {
    auto local = biosTimeAt(t);
    if (local < state.tickFrom || local >= state.tickUntil) {
        auto day = local / nanosPerDay;
        state.tick = ticksAt(local);
        state.tickFrom = day * nanosPerDay + tickStart(state.tick);
        state.tickUntil = day * nanosPerDay + (state.tick + 1 >= ticksPerDay ? nanosPerDay : tickStart(state.tick + 1));
    }
    return state.tick;
}

CalendarDate dateNow() { return addDays(state.startDate, localTimeSinceStart() / nanosPerDay); }

TimeOfDay timeNow() {
    auto ns = localTimeSinceStart() % nanosPerDay;
    auto cs = ns / (nanosPerSecond / 100);
    return TimeOfDay{static_cast<int>(cs / 360000), static_cast<int>(cs / 6000 % 60),
                     static_cast<int>(cs / 100 % 60), static_cast<int>(cs % 100)};
}

// BIOS times of day and monotonic time differ by the start's time of day
// less every hold.
Nanos nextTickAfterUncached(Nanos t) {
    if (state.biosHeld) return std::numeric_limits<Nanos>::max();
    ticksAtTime(t);  // the tick at `t`, and when it ends
    return state.tickUntil - state.startSinceMidnight + state.biosHeldFor;
}

std::int64_t tickIndexAt(Nanos t) {
    auto local = biosTimeAt(t);
    return local / nanosPerDay * ticksPerDay + ticksAtTime(t);
}

Nanos tickIndexStart(std::int64_t index) {
    if (state.biosHeld) return std::numeric_limits<Nanos>::max();
    auto start = index / ticksPerDay * nanosPerDay + tickStart(static_cast<std::uint32_t>(index % ticksPerDay));
    return start - state.startSinceMidnight + state.biosHeldFor;
}

void holdBiosTicks() {
    if (state.biosHeld) return;
    state.biosHeld = true;
    state.biosHeldAt = now();
    detail::biosClockUntil = 0;
}

void releaseBiosTicks() {
    if (!state.biosHeld) return;
    state.biosHeld = false;
    state.biosHeldFor += now() - state.biosHeldAt;
    detail::biosClockUntil = 0;
}

namespace {

// A clock started afresh: nothing held, nothing read yet.
void startClock() {
    state = ClockState{};
    clockIsHeld = false;
    clockHeldAt = 0;
    detail::biosClockUntil = 0;
    detail::clockSeenAt = 0;
    detail::clockReadsLeft = 0;
}

}  // namespace

void useRealClock() {
    startClock();
    state.hostBase = hostMonotonic();
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    state.startDate = CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
    state.startSinceMidnight =
        (static_cast<Nanos>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * nanosPerSecond +
        ts.tv_nsec;
}

void useManualClock(CalendarDate date, Nanos sinceMidnight) {
    startClock();
    state.manual = true;
    state.startDate = date;
    state.startSinceMidnight = sinceMidnight;
}

bool manualClock() { return state.manual; }

// Moving the manual clock by hand takes it back from a hold.
void advanceClock(Nanos by) {
    if (!state.manual) return;
    clockIsHeld = false;
    if (by > 0) state.manualNow += by;
    detail::clockReadsLeft = 0;
}

void advanceClockTo(Nanos monotonic) {
    if (!state.manual) return;
    clockIsHeld = false;
    if (monotonic > state.manualNow) state.manualNow = monotonic;
    detail::clockReadsLeft = 0;
}

void advanceToTick(std::uint32_t ticks) {
    auto local = biosTimeSinceStart();
    auto day = local / nanosPerDay;
    auto target = day * nanosPerDay + tickStart(ticks % ticksPerDay);
    if (target <= local && ticksAt(local) != ticks % ticksPerDay) target += nanosPerDay;
    if (target > local) advanceClock(target - local);
}

void advanceTicks(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) advanceClockTo(nextTickAt());
}

}  // namespace pc
