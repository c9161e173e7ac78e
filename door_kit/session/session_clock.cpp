#include "door_kit/session/session_clock.h"

#include <limits>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "serial/tick_timer.h"

namespace session {

std::int32_t addSeconds(std::int32_t seconds, std::int32_t delta) {
    auto sum = static_cast<std::int64_t>(seconds) + delta;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

namespace {
// ticks / 18.2 truncated toward zero, as the floating-point division gives
// it for every 32-bit count: the exact quotient 10 * ticks / 182 is either
// whole (and the division's rounding cannot push it below) or at least
// 1/182 from the next whole number. Exact integers cost a multiply.
std::int32_t wholeSeconds(std::int32_t ticks) { return static_cast<std::int32_t>(std::int64_t{ticks} * 10 / 182); }
}  // namespace

// The count goes back to 0 at midnight and only then: a fall of more than
// half a day is a midnight (the door reads the count many times a second).
std::int32_t sessionTicks() {
    auto& d = door();
    auto now = serial::currentTicks();
    if (d.lastTickSeen >= 0 && now < d.lastTickSeen - serial::ticksPerDay / 2) ++d.midnightsSeen;
    d.lastTickSeen = now;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                     static_cast<std::uint32_t>(d.midnightsSeen) * serial::ticksPerDay);
}

std::int32_t elapsedSince(std::int32_t start) {
    auto now = sessionTicks();
    auto ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(start));
    // A stamp ahead of now was taken before a midnight the clock did not see.
    if (ticks < 0) ticks += serial::ticksPerDay;
    door().elapsedSeconds = wholeSeconds(ticks);
    return door().elapsedSeconds;
}

std::int32_t ticksForSeconds(std::int32_t seconds) {
    if (seconds <= 0) return 0;
    if (seconds >= wholeSeconds(serial::ticksPerDay)) return serial::ticksPerDay;
    // The least whole tick count of 18.2 * seconds or more.
    return static_cast<std::int32_t>((std::int64_t{seconds} * 182 + 9) / 10);
}

std::int32_t timeLeftNow() { return addSeconds(door().user.timeLeft, -elapsedSince(door().sessionStartTick)); }

std::int32_t minutesLeftNow() { return timeLeftNow() / 60; }

std::int32_t idleSecondsLeft() { return idleLimitSeconds - elapsedSince(door().lastKeyTick); }

std::int32_t statusTickDue() { return statusRefreshSeconds - elapsedSince(door().statusTick); }

void restoreDoorWindow() {
    int x = console::wherex(), y = console::wherey();
    console::window(1, door().user.statusLineOn ? 3 : 1, 80, door().windowBottom);
    console::gotoxy(x, y);
}

}  // namespace session
