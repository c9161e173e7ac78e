#include "door_kit/session/session_clock.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "door_kit/session/door_session.h"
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
    pc::advanceToTick(1000 + 65536);
    EXPECT_EQ(elapsedSince(1000), 3600);
}

TEST_F(SessionClockTest, MidnightPassedAddsADay) {
    pc::advanceToTick(1572000);
    pc::advanceToTick(500);
    EXPECT_EQ(elapsedSince(1572000), 84);  // 1540 ticks
}

TEST_F(SessionClockTest, NineteenTicksMakeTheFirstSecond) {
    door().statusTick = now();
    pc::advanceTicks(18);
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

TEST_F(SessionClockTest, RestoreDoorWindowKeepsTheWindowRelativeCursor) {
    door().windowBottom = 25;
    console::gotoxy(5, 7);
    door().user.statusLineOn = 1;
    session::restoreDoorWindow();
    EXPECT_EQ(console::currentWindow().y1, 3);
    EXPECT_EQ(console::wherex(), 5);
    EXPECT_EQ(console::wherey(), 7);
    EXPECT_EQ(pc::cursorState().row, 8);
}

}  // namespace
