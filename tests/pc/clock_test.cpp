#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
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

// DOS-style code that reads the data area itself: the count at 0040:006C
// is current whenever the program runs, and moves as it polls the keyboard.
std::uint32_t dataAreaCount() { return pc::peekDword(0x0040, 0x006C); }
std::uint8_t midnightFlag() { return pc::peekByte(0x0040, 0x0070); }

TEST_F(FreshMachine, TheDataAreasCountIsCurrentAtEverySafePoint) {
    EXPECT_EQ(dataAreaCount(), 595351u);
    pc::advanceClock(pc::nanosPerSecond);
    pc::inPort(0x3DA);  // any port access
    EXPECT_EQ(dataAreaCount(), 595370u) << "without a read of the count through the BIOS";
}

TEST_F(FreshMachine, TheDataAreasCountAdvancesAsTheProgramPollsTheKeyboard) {
    // Three seconds of polling the keyboard and watching the data area.
    const auto first = dataAreaCount();
    const auto end = pc::now() + 3 * pc::nanosPerSecond;
    int changes = 0;
    auto seen = first;
    while (pc::now() < end) {
        pc::peekKey();
        if (dataAreaCount() != seen) {
            ++changes;
            EXPECT_EQ(dataAreaCount(), seen + 1) << "one tick at a time";
            seen = dataAreaCount();
        }
    }
    EXPECT_GE(changes, 54);
    EXPECT_LE(changes, 55);
}

struct MidnightCase {
    const char* name;
    pc::Nanos before;  // how long before midnight the machine starts
    pc::Nanos passed;  // how long the clock then moves
    std::uint32_t count;
    std::uint8_t flag;
};

class MidnightFlagTest : public testing::TestWithParam<MidnightCase> {};

TEST_P(MidnightFlagTest, IsSetAsTheCountRollsOver) {
    const auto c = GetParam();
    testing_support::resetEverything(pc::nanosPerDay - c.before);
    EXPECT_EQ(midnightFlag(), 0);
    pc::advanceClock(c.passed);
    pc::inPort(0x3DA);
    EXPECT_EQ(dataAreaCount(), c.count);
    EXPECT_EQ(midnightFlag(), c.flag);
    // Reading the time of day through the BIOS hands the flag over and clears it.
    pc::Registers r;
    r.setAh(0x00);
    pc::int1A(r);
    EXPECT_EQ(static_cast<std::uint32_t>(r.cx) << 16 | r.dx, c.count);
    EXPECT_EQ(r.al(), c.flag);
    EXPECT_EQ(midnightFlag(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Midnight, MidnightFlagTest,
    testing::Values(MidnightCase{"NotYet", pc::nanosPerSecond, pc::nanosPerSecond / 2, 1573030, 0},
                    MidnightCase{"JustPassed", pc::nanosPerSecond, 2 * pc::nanosPerSecond, 18, 1},
                    // 60 ms into the day after: its second tick.
                    MidnightCase{"AWholeDayOn", pc::nanosPerSecond, pc::nanosPerDay + pc::nanosPerSecond + 60'000'000,
                                 1, 1}),
    [](const auto& i) { return std::string(i.param.name); });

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
