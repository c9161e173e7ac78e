#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "tests/support/fresh_machine.h"

namespace {

using testing_support::FreshMachine;

TEST_F(FreshMachine, TickCountFollowsTheTimeOfDay) {
    // 09:05:00 is 9.0833 hours of 65543.33 ticks.
    EXPECT_EQ(pc::biosTickCount(), 595351u);
    pc::advanceClock(pc::nanosPerSecond);
    EXPECT_EQ(pc::biosTickCount(), 595370u);
}

TEST_F(FreshMachine, HeldTicksStandStillWhileDosTimeGoesOn) {
    EXPECT_EQ(pc::biosTickCount(), 595351u);  // 09:05:00
    auto next = pc::nextTickAt();
    pc::holdBiosTicks();
    pc::advanceClock(60 * pc::nanosPerSecond);
    EXPECT_EQ(pc::biosTickCount(), 595351u);
    EXPECT_EQ(pc::getTime().minute, 6) << "DOS time is the wall clock";
    pc::releaseBiosTicks();
    EXPECT_EQ(pc::biosTickCount(), 595351u);
    EXPECT_EQ(pc::nextTickAt(), next + 60 * pc::nanosPerSecond) << "the next tick as far off as before the hold";
    pc::advanceClock(pc::nanosPerSecond);
    EXPECT_EQ(pc::biosTickCount(), 595370u) << "and the count goes on from where it stood";
}

TEST(ClockTest, WrapsToZeroAtMidnightAndMovesTheDate) {
    testing_support::resetEverything(pc::nanosPerDay - pc::nanosPerSecond);
    EXPECT_EQ(pc::biosTickCount(), pc::ticksPerDay - 19);
    pc::advanceClock(2 * pc::nanosPerSecond);
    EXPECT_LT(pc::biosTickCount(), 20u);
    auto d = pc::getDate();
    EXPECT_EQ(d.day, 8);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.dayOfWeek, 2);
}

TEST(ClockTest, AdvanceToTickCrossesMidnightWhenAsked) {
    testing_support::resetEverything();
    pc::advanceToTick(1572000);
    EXPECT_EQ(pc::biosTickCount(), 1572000u);
    pc::advanceToTick(500);
    EXPECT_EQ(pc::biosTickCount(), 500u);
    EXPECT_EQ(pc::getDate().day, 8);
}

TEST_F(FreshMachine, DosTimeAndDate) {
    auto t = pc::getTime();
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 5);
    auto d = pc::getDate();
    EXPECT_EQ(d.year, 1994);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 7);
}

TEST_F(FreshMachine, RandomNumbersStayInRange) {
    pc::randomize();
    for (int i = 0; i < 1000; ++i) EXPECT_LT(pc::randomNumber(3), 3u);
    EXPECT_EQ(pc::randomNumber(0), 0u);
}

}  // namespace
