/*
 * Moves the emulated clock by hand and checks the seconds the session code derives from it. Where
 * a test stores a start tick in the shared door state, it does so before advancing, since the
 * result is the distance between the two. Expected numbers are ticks divided by 18.2 with the
 * fraction cut. The last test covers the window and cursor instead.
 */
#include "door_kit/session/session_clock.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "tests/support/fresh_machine.h"

namespace {

using session::door;
using session::elapsedSince;

class SessionClockTest : public testing_support::FreshMachine {
protected:
    std::int32_t now() { return static_cast<std::int32_t>(pc::biosTickCount()); }
};

TEST_F(SessionClockTest, WholeSecondsTruncated) {
    pc::advanceToTick(1000);
    pc::advanceToTick(1100);
    EXPECT_EQ(elapsedSince(1000), 5);
    EXPECT_EQ(door().elapsedSeconds, 5);
    // 65536 ticks are 3600.9 seconds; a difference kept in 16 bits would come out as 0.
    pc::advanceToTick(1000 + 65536);
    EXPECT_EQ(elapsedSince(1000), 3600);
}

TEST_F(SessionClockTest, MidnightPassedAddsADay) {
    pc::advanceToTick(1572000);
    pc::advanceToTick(500);
    EXPECT_EQ(elapsedSince(1572000), 84);  // 1540 ticks
}

// A call of days: the clock, read through the call as the input poll reads
// it, counts every midnight, so the caller's time never gets a day back.
TEST_F(SessionClockTest, ACallCountsAcrossAnyNumberOfMidnights) {
    pc::advanceToTick(1000);
    door().user.timeLeft = 599940;  // 9999 minutes
    door().sessionStartTick = session::sessionTicks();
    // A day of 1573040 ticks is 86430.8 seconds. The fraction is cut from the whole span, not day
    // by day, so two days take 172861 and not 172860.
    const std::int32_t leftAfterDays[] = {599940 - 86430, 599940 - 172861, 599940 - 259292};
    for (auto left : leftAfterDays) {
        // The closing 1000 lies below 1200000, so reaching it passes midnight and completes a day.
        for (std::uint32_t tick : {400000u, 800000u, 1200000u, 1000u}) {
            pc::advanceToTick(tick);
            EXPECT_GT(session::timeLeftNow(), left - 1) << "at tick " << tick;
        }
        EXPECT_EQ(session::timeLeftNow(), left);
    }
    pc::advanceTicks(1820);
    EXPECT_EQ(session::timeLeftNow(), 599940 - 259392);
}

TEST_F(SessionClockTest, NineteenTicksMakeTheFirstSecond) {
    door().statusTick = now();
    pc::advanceTicks(18);
    // 18 ticks are 0.99 seconds, cut to 0; the 19th makes 1.04.
    EXPECT_EQ(session::statusTickDue(), 1);
    pc::advanceTicks(1);
    EXPECT_EQ(session::statusTickDue(), 0);
}

TEST_F(SessionClockTest, TimeLeftAndIdleSeconds) {
    door().user.timeLeft = 600;
    door().sessionStartTick = now();
    door().lastKeyTick = now();
    pc::advanceTicks(1700);
    EXPECT_EQ(session::timeLeftNow(), 507);
    pc::advanceTicks(3800);  // 5500 ticks without a key: 302.2 seconds
    EXPECT_EQ(session::idleSecondsLeft(), -2);
    door().user.timeLeft += 300;
    EXPECT_EQ(session::timeLeftNow(), 900 - 302);
}

// A caller record's time left near a 32-bit limit stays at the limit: the
// seconds that pass and the sysop's time keys never wrap it round.
TEST_F(SessionClockTest, TimeLeftStopsAtThe32BitLimits) {
    struct Case {
        std::int32_t stored;
        std::int16_t sysopAdds;  // 0: no key
        std::int32_t left;
    };
    const Case cases[] = {
        {-2147483647 - 1, 0, -2147483647 - 1},
        {-2147483647 + 50, 0, -2147483647 - 1},
        {-2147483647 + 50, -300, -2147483647 - 1},
        {2147483647 - 100, 300, 2147483647 - 93},
        {2147483647, 300, 2147483647 - 93},
    };
    for (auto& c : cases) {
        door().user.timeLeft = c.stored;
        door().sessionStartTick = now();
        // The addition stops at the limit before the seconds come off: 2147483547 plus 300 becomes
        // 2147483647, and 93 seconds later 2147483554 is left.
        if (c.sysopAdds) sysop::adjustTimeLeft(c.sysopAdds);
        pc::advanceTicks(1700);  // 93 seconds
        EXPECT_EQ(session::timeLeftNow(), c.left) << c.stored << " " << c.sysopAdds;
    }
}

TEST_F(SessionClockTest, RestoreDoorWindowKeepsTheWindowRelativeCursor) {
    door().windowBottom = 25;
    console::gotoxy(5, 7);
    door().user.statusLineOn = 1;
    session::restoreDoorWindow();
    EXPECT_EQ(console::currentWindow().y1, 3);
    EXPECT_EQ(console::wherex(), 5);
    EXPECT_EQ(console::wherey(), 7);
    // Row 7 of a window whose top is row 3 is screen row 9, which is 8 counted from zero.
    EXPECT_EQ(pc::cursorState().row, 8);
}

}  // namespace
