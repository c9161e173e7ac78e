// How late a door's timed waits end on the real clock: the kit started in
// process for a local caller, on the host's clock, and each wait's end
// against the real start of the tick it waited for.
//   key-or-timeout waits through the kit's tick timer (1 to 30 ticks),
//   the same waits on the count the door's own loop reads,
//   the two-minute warning and the end of the caller's time (the input
//   poll's own rules), each from a fresh start of the kit.
// Prints the median, the 99th percentile and the largest lag of each, in
// milliseconds; a wait that ended a tick late shows as 55 ms more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/sysop/input_poll.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "serial/serial_driver.h"
#include "serial/tick_timer.h"
#include "tests/support/fresh_door.h"
#include "tests/support/sample_bbs.h"

namespace {

// One tick of the BIOS count: a day's nanoseconds over its ticks.
constexpr double tickNanos = 86'400e9 / 1'573'040;

double steadyNanos() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The kit on a fresh machine on the host's clock, for a local caller with
// `timeLeft` seconds.
struct LocalDoor {
    testing_support::SampleBbs bbs;
    double toSteady = 0;  // the machine's monotonic time to the steady clock's
    explicit LocalDoor(const std::string& timeLeft) {
        testing_support::resetEverything();
        pc::useRealClock();
        pc::resetMachine();
        pc::resetHeap();
        pc::resetProgramEnd();
        setenv("DOOR_DRIVE_C", bbs.root.path.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        bbs.setUser("localMode", "1");
        bbs.setUser("timeLeft", timeLeft);
        bbs.writeFiles();
        pc::setCommandLine({"door", "1"});
        console::init();
        sysop::videoInit();
        serial::initSerialDriver();
        session::doorKitInit();
        pc::clockSlept();  // the next read is the host's own
        auto machine = static_cast<double>(pc::clockNow());
        toSteady = steadyNanos() - machine;
    }
    // The real time the count reads `count`, from a read of `read` just
    // before `next` (the start of the tick after it) was asked.
    double tickStart(std::int32_t read, pc::Nanos next, std::int32_t count) const {
        return static_cast<double>(next) + toSteady + (count - read - 1) * tickNanos;
    }
};

struct Lags {
    double median, p99, max;
};

Lags lagsOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {0, 0, 0};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

// `waits` key-or-timeout waits of 1 to 30 ticks, begun at random moments.
Lags keyOrTimeoutWaits(int waits, bool throughTheTimer) {
    LocalDoor door("3600");
    std::mt19937 random(42);
    std::vector<double> lags;
    for (int i = 0; i < waits; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 55'000));
        auto ticks = static_cast<std::int32_t>(1 + random() % 30);
        auto start = serial::currentTicks();
        auto next = pc::nextTickAt();
        std::int32_t due = 0;
        if (throughTheTimer) {
            serial::TickTimer t;
            serial::timerStart(t, ticks);
            while (!serial::timerExpired(t)) sysop::pollInput();
            due = t.expiry + 1;  // the first count past the expiry
        } else {
            while (serial::currentTicks() - start < ticks) sysop::pollInput();
            due = start + ticks;
        }
        auto end = steadyNanos();
        lags.push_back((end - door.tickStart(start, next, due)) / 1e6);
    }
    return lagsOf(lags);
}

// The whole ticks of `seconds` as the session clock counts them.
std::int32_t ticksOf(std::int32_t seconds) { return (seconds * 182 + 9) / 10; }

// The warning 1 to 3 s after the start (the caller has 121 to 123 s), or
// the end of the caller's time 1 to 3 s after it.
Lags timeRules(int runs, bool theEnd) {
    std::vector<double> lags;
    for (int i = 0; i < runs; ++i) {
        std::int32_t seconds = 1 + i % 3;
        LocalDoor door(std::to_string(theEnd ? seconds : 120 + seconds));
        auto start = session::door().sessionStartTick;
        auto next = pc::nextTickAt();
        if (serial::currentTicks() != start) {  // a tick came during the start: again
            --i;
            continue;
        }
        auto due = start + ticksOf(seconds);
        double end = 0;
        if (theEnd) {
            try {
                for (;;) sysop::pollInput();
            } catch (const pc::ProgramExit&) {
                end = steadyNanos();
            }
        } else {
            while (!session::door().warnedTwoMinutes) sysop::pollInput();
            end = steadyNanos();
        }
        lags.push_back((end - door.tickStart(start, next, due)) / 1e6);
    }
    return lagsOf(lags);
}

void row(const char* what, Lags l) {
    std::printf("| %s | median %.2f ms, p99 %.2f ms, max %.2f ms | within a tick (54.9 ms) |\n", what, l.median, l.p99,
                l.max);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::printf("| measure | lag of the wait's end after its tick began | goal |\n|---|---|---|\n");
    row("key-or-timeout wait of 1-30 ticks through the kit's timer, 40 waits",
        keyOrTimeoutWaits(40, true));
    row("key-or-timeout wait of 1-30 ticks on the count the door's loop reads, 40 waits",
        keyOrTimeoutWaits(40, false));
    row("the two-minute warning, 1-3 s after the start, 9 runs", timeRules(9, false));
    row("the end of the caller's time, 1-3 s after the start, 9 runs", timeRules(9, true));
    return 0;
}
