// The machine sleeping through a busy line: every interrupt still comes at its
// own character's time, and the main flow meets a new tick and the end of
// what it sent at their own times.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/uart_bench.h"

namespace {

using pc::inPort;
using pc::outPort;

constexpr std::uint16_t B = 0x2F8;

std::vector<pc::Nanos> interruptTimes;

void receiveHandler() {
    interruptTimes.push_back(pc::now());
    inPort(B + 0);
    outPort(0x20, 0x20);
}

class MachineIdleTest : public testing_support::FreshMachine {
protected:
    testing_support::UartOnLoopback u;
    void SetUp() override {
        FreshMachine::SetUp();
        interruptTimes.clear();
        u = testing_support::attachUart(pc::UartKind::u16550A, B, 3);
        outPort(B + 3, 0x80);
        outPort(B + 0, 1);  // 115200 bit/s
        outPort(B + 1, 0);
        outPort(B + 3, 0x03);
        pc::setVector(0x0B, receiveHandler);
        outPort(0x21, 0x00);
        outPort(B + 1, 0x01);
        outPort(B + 4, 0x08);
    }
};

TEST_F(MachineIdleTest, EveryInterruptOfALongBurstComesAtItsOwnCharactersTime) {
    u.line->offer(std::string(400, 'f'));  // a caller's flood, waiting in the host
    while (interruptTimes.size() < 400) pc::noteWaiting();
    auto ct = u.uart->charTime();
    for (std::size_t i = 1; i < interruptTimes.size(); ++i)
        ASSERT_EQ(interruptTimes[i] - interruptTimes[i - 1], ct) << i;
}

TEST_F(MachineIdleTest, TheMainFlowMeetsEachNewTickAtItsStart) {
    u.line->offer(std::string(3000, 'f'));
    for (int ticks = 0; ticks < 3; ++ticks) {
        auto boundary = pc::nextTickAt();
        auto tick = pc::biosTickCount();
        while (pc::biosTickCount() == tick) {
        }
        EXPECT_EQ(pc::now(), boundary) << "tick " << ticks;
    }
    EXPECT_GT(interruptTimes.size(), 1000u) << "with the line busy all along";
}

TEST_F(MachineIdleTest, AMainFlowBusyBehindTheClockMovesOnThroughWhatFellDue) {
    u.line->offer(std::string(3000, 'f'));
    // A BBS that wakes the machine late: 5 ms at a time, past the new tick.
    pc::setIdleHook([] {
        pc::advanceClock(5'000'000);
        return true;
    });
    auto boundary = pc::nextTickAt();
    auto tick = pc::biosTickCount();
    while (pc::biosTickCount() == tick) {
    }
    auto metTick = pc::now();
    EXPECT_GE(metTick, boundary);
    EXPECT_LT(metTick, boundary + u.uart->charTime()) << "at most the next character on";
    EXPECT_TRUE(pc::clockHeld()) << "behind the clock";
    std::size_t before = interruptTimes.size();
    // Busy, not waiting: every access finds something new.
    for (int i = 0; i < 2000 && pc::clockHeld(); ++i) outPort(B + 7, static_cast<std::uint8_t>(i));
    EXPECT_FALSE(pc::clockHeld()) << "level with the clock again";
    EXPECT_EQ(pc::now(), pc::clockNow());
    ASSERT_GT(interruptTimes.size(), before);
    EXPECT_GT(interruptTimes.back(), metTick);
    for (std::size_t i = before + 1; i < interruptTimes.size(); ++i)
        ASSERT_EQ(interruptTimes[i] - interruptTimes[i - 1], u.uart->charTime()) << i;
}

TEST_F(MachineIdleTest, TheMainFlowMeetsTheEndOfWhatItSentAtItsTime) {
    outPort(B + 1, 0);
    for (int burst = 0; burst < 2; ++burst) {
        u.line->clearSent();
        // Without a FIFO: one character in the holding register, one shifting.
        for (int i = 0; i < 300; ++i) {
            while (!(inPort(B + 5) & 0x20)) {
            }
            outPort(B + 0, 'a');
        }
        while (!(inPort(B + 5) & 0x40)) {
        }
        ASSERT_EQ(u.line->sent().size(), 300u);
        EXPECT_EQ(pc::now(), u.line->sent().back().at) << "burst " << burst;
        auto& sent = u.line->sent();
        for (std::size_t i = 1; i < sent.size(); ++i)
            ASSERT_EQ(sent[i].at - sent[i - 1].at, u.uart->charTime()) << "back to back, " << i;
    }
}

// A key that comes between two of the main flow's looks, taken by its
// interrupt service at the safe point of a wait: the idle that follows hands
// back at once, so the main flow looks again before the machine sleeps. The
// next idle, with nothing new, sleeps until the next wake (a new tick here).
struct ArrivalCase {
    const char* name;
    bool takenBeforeTheIdle;  // at a wait of the main flow's, or in the idle's own safe point
};

class KeyBetweenLooksTest : public MachineIdleTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(KeyBetweenLooksTest, TheIdleAfterItHandsBackWithoutSleeping) {
    pc::advanceClock(1'000'000);  // the line has been quiet for a while
    auto before = pc::now();
    u.line->offer("k");
    if (GetParam().takenBeforeTheIdle) {
        pc::biosTickCount();
        ASSERT_EQ(interruptTimes.size(), 1u);
    }
    pc::idle();
    ASSERT_EQ(interruptTimes.size(), 1u);
    EXPECT_EQ(interruptTimes[0], before);
    EXPECT_EQ(pc::now(), before) << "the main flow looks before the machine sleeps";
    auto nextTick = pc::nextTickAt();
    pc::idle();
    EXPECT_EQ(pc::now(), nextTick) << "nothing new: asleep until the next tick";
}

TEST_F(MachineIdleTest, AKeyTypedBetweenTwoLooksIsSeenBeforeTheMachineSleeps) {
    pc::advanceClock(1'000'000);
    auto before = pc::now();
    pc::pushKey(0x1E61);  // typed as a device advanced, after the main flow looked
    pc::idle();
    EXPECT_EQ(pc::now(), before);
    auto nextTick = pc::nextTickAt();
    pc::idle();
    EXPECT_EQ(pc::now(), nextTick);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, KeyBetweenLooksTest,
                         ::testing::Values(ArrivalCase{"AtAWaitOfTheMainFlow", true},
                                           ArrivalCase{"InTheIdlesOwnSafePoint", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A loop that reads the BIOS tick count without saying which tick it waits
// for is woken at each new tick, whether or not it also looks at the
// keyboard; a wait that says its tick (as the kit's own do) sleeps until
// that tick, and meets every tick on the way at its own time.
struct ClockWaitCase {
    const char* name;
    bool looksAtTheKeyboard;
    std::uint32_t saidTicks;  // 0: the loop does not say
};

class ClockWaitTest : public MachineIdleTest, public ::testing::WithParamInterface<ClockWaitCase> {};

TEST_P(ClockWaitTest, ALoopIsWokenAtTheTickItWaitsFor) {
    const auto c = GetParam();
    pc::idle();  // level with a tick
    std::optional<pc::OwnWait> own;
    if (c.saidTicks != 0) own.emplace();
    const auto first = pc::biosTickCount();
    const std::uint32_t waitedFor = c.saidTicks != 0 ? c.saidTicks : 5;
    for (std::uint32_t ticks = 1; ticks <= waitedFor; ++ticks) {
        auto boundary = pc::nextTickAt();
        while (pc::biosTickCount() == first + ticks - 1) {
            if (c.looksAtTheKeyboard) pc::peekKey();
            if (c.saidTicks != 0) pc::awaitTick(first, c.saidTicks);
        }
        EXPECT_EQ(pc::now(), boundary) << "tick " << ticks << " met at its start";
        // How far the machine's own clock ran past the flow's: asleep to the
        // tick waited for.
        auto ahead = pc::clockNow() - boundary;
        if (c.saidTicks == 0 || ticks == waitedFor)
            EXPECT_EQ(ahead, 0) << "tick " << ticks;
        else
            EXPECT_GT(ahead, 0) << "tick " << ticks << " lies before the one the wait said";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, ClockWaitTest,
                         ::testing::Values(ClockWaitCase{"OnTheClockAlone", false, 0},
                                           ClockWaitCase{"LookingAtTheKeyboard", true, 0},
                                           ClockWaitCase{"SayingItsTick", true, 5},
                                           ClockWaitCase{"SayingTheNextTick", false, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// A flow that says its tick and looks at the keyboard sleeps through the
// ticks before it: one sleep, however many ticks it waits.
TEST_F(MachineIdleTest, AWaitThatSaysItsTickSleepsOnceUntilIt) {
    pc::idle();
    int sleeps = 0;
    pc::setIdleHook([&] {
        ++sleeps;
        pc::advanceClockTo(pc::wakeWithoutHook());
        return true;
    });
    pc::OwnWait own;
    const auto first = pc::biosTickCount();
    const pc::Nanos start = pc::now();
    while (pc::biosTickCount() < first + 15) {
        pc::peekKey();
        pc::awaitTick(first, 15);
    }
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(pc::clockNow(), pc::now());
    // 15 ticks of 54.9 ms.
    EXPECT_NEAR(static_cast<double>(pc::now() - start) / 1e6, 823.9, 0.1);
}

// Nothing tells the machine when the caller has taken the last of what was
// sent (the kernel only counts what it still holds): the end looks again
// every few milliseconds, not at the next second.
struct CallerStillReading : pc::Device {
    pc::Nanos takenAt;
    explicit CallerStillReading(pc::Nanos at) : takenAt(at) { pc::attachDevice(this); }
    ~CallerStillReading() override { pc::detachDevice(this); }
    void advance(pc::Nanos) override {}
    bool outputPending() const override { return pc::clockNow() < takenAt; }
};

TEST_F(MachineIdleTest, TheEndFollowsTheCallersLastByteWithinMilliseconds) {
    for (pc::Nanos after : {300'000, 7'000'000, 450'000'000}) {
        CallerStillReading caller(pc::now() + after);
        pc::finishOutput();
        EXPECT_GE(pc::now(), caller.takenAt);
        EXPECT_LE(pc::now() - caller.takenAt, 2'000'000) << after;
    }
}

}  // namespace
