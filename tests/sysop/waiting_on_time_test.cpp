// What a door sees of time while it waits: a wait ends on its tick, with the
// machine asleep until that tick and no later, and a node that waits for a
// key wakes about once a second.
#include <gtest/gtest.h>

#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "serial/tick_timer.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using sysop::pollInput;

class WaitingOnTimeTest : public testing_support::DoorFixture {
protected:
    int sleeps = 0;
    // The machine sleeps as it does unscripted; each sleep of more than the
    // 4 ms batches of what the door sends meanwhile is counted.
    void countSleeps() {
        pc::setIdleHook([this] {
            if (pc::wakeWithoutHook() - pc::now() > 10'000'000) ++sleeps;
            pc::advanceClockTo(pc::wakeWithoutHook());
            return true;
        });
    }
    // Level with the start of a tick, as a wait may begin.
    void atATicksStart() { pc::advanceClockTo(pc::nextTickAt()); }
    // The wait ended at the start of the tick it saw, and the machine had
    // not slept past it.
    void expectEndedOnItsTick(std::int32_t count) {
        EXPECT_EQ(serial::currentTicks(), count);
        EXPECT_EQ(pc::ticksAtTime(pc::now() - 1), static_cast<std::uint32_t>(count - 1)) << "at the tick's start";
        EXPECT_EQ(pc::clockNow(), pc::now()) << "the machine slept to that tick, no further";
    }
};

// A key-or-timeout wait of N ticks, as a door writes one: through the kit's
// timer (which says when it runs out), or on the count read by the door's
// own loop (woken at each tick).
struct KeyOrTimeoutCase {
    const char* name;
    std::int32_t ticks;
    bool throughTheTimer;
    int mostSleeps;
};

class KeyOrTimeoutTest : public WaitingOnTimeTest, public testing::WithParamInterface<KeyOrTimeoutCase> {};

TEST_P(KeyOrTimeoutTest, EndsOnItsTick) {
    const auto c = GetParam();
    startDoor();
    atATicksStart();
    countSleeps();
    const auto start = serial::currentTicks();
    if (c.throughTheTimer) {
        serial::TickTimer t;
        serial::timerStart(t, c.ticks);
        while (!serial::timerExpired(t)) ASSERT_EQ(pollInput(), 0);
        // The first count past the expiry.
        expectEndedOnItsTick(start + c.ticks + 1);
    } else {
        while (serial::currentTicks() - start < c.ticks) ASSERT_EQ(pollInput(), 0);
        expectEndedOnItsTick(start + c.ticks);
    }
    EXPECT_LE(sleeps, c.mostSleeps);
}

// Besides the sleeps below, one to the next tick after the loop's own first
// read of the count.
INSTANTIATE_TEST_SUITE_P(
    Waits, KeyOrTimeoutTest,
    testing::Values(
        // The timer's end, or the status line's refresh every 19 ticks.
        KeyOrTimeoutCase{"NineTicksThroughTheTimer", 9, true, 1 + 1},
        KeyOrTimeoutCase{"NineteenTicksThroughTheTimer", 19, true, 2 + 1},
        KeyOrTimeoutCase{"AHundredTicksThroughTheTimer", 100, true, 6 + 1},
        // Each tick.
        KeyOrTimeoutCase{"NineTicksOnTheCount", 9, false, 9 + 1},
        KeyOrTimeoutCase{"AHundredTicksOnTheCount", 100, false, 100 + 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(WaitingOnTimeTest, AKeyEndsAKeyOrTimeoutWaitAtOnce) {
    startDoor();
    countSleeps();
    const auto start = serial::currentTicks();
    serial::TickTimer t;
    serial::timerStart(t, 100);
    pc::pushKey(0x1E61);
    std::uint8_t key = 0;
    while (!serial::timerExpired(t) && key == 0) key = pollInput();
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(serial::currentTicks(), start);
    EXPECT_EQ(sleeps, 0);
}

// The time rules of the poll, which every wait for a key runs, come on
// their tick: the warning 5 s in, the end of the caller's time 10 s in, the end
// for inactivity 300 s after the last key.
struct TimeRuleCase {
    const char* name;
    const char* timeLeft;
    std::int32_t ticksToTheEvent;  // from the stamp it counts from
    bool endsTheDoor;
};

class TimeRuleTest : public WaitingOnTimeTest, public testing::WithParamInterface<TimeRuleCase> {};

TEST_P(TimeRuleTest, ComesOnItsTick) {
    const auto c = GetParam();
    bbs.setUser("timeLeft", c.timeLeft);
    // At the node's keyboard, so that the end's wait for the line to take
    // the door's last words moves no clock.
    if (c.endsTheDoor) bbs.setUser("localMode", "1");
    startDoor();
    countSleeps();
    const auto stamp = door().sessionStartTick;
    if (c.endsTheDoor) {
        expectDoorEnds([] {
            for (;;) pollInput();
        });
    } else {
        while (!door().warnedTwoMinutes) pollInput();
    }
    expectEndedOnItsTick(stamp + c.ticksToTheEvent);
    // Once a second for the status line's clock, and the event's own tick.
    EXPECT_LE(sleeps, c.ticksToTheEvent / 19 + 2);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimeRuleTest,
                         testing::Values(TimeRuleCase{"TheTwoMinuteWarning", "125", 91, false},
                                         TimeRuleCase{"TheTimeUsedUp", "10", 182, true},
                                         TimeRuleCase{"FiveMinutesWithoutAKey", "3600", 5460, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(WaitingOnTimeTest, ANodeWaitingAtAPausePromptWakesAboutOnceASecond) {
    startDoor();
    int refreshes = 0;
    std::int32_t lastRefresh = door().statusTick;
    const auto start = pc::now();
    pc::setIdleHook([&] {
        if (pc::wakeWithoutHook() - pc::now() > 10'000'000) ++sleeps;
        if (door().statusTick != lastRefresh) {
            ++refreshes;
            lastRefresh = door().statusTick;
        }
        if (pc::now() - start >= 60 * pc::nanosPerSecond) pc::pushKey(0x3920);  // Space
        pc::advanceClockTo(pc::wakeWithoutHook());
        return true;
    });
    terminal::pausePrompt();
    EXPECT_GE(refreshes, 56) << "the status line's clock each second (19 ticks)";
    EXPECT_LE(sleeps, 2 * 60 + 1);
    EXPECT_GE(sleeps, 56);
}

}  // namespace
