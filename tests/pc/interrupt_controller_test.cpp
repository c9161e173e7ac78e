/*
 * Raises IRQ lines on the emulated pair of interrupt controllers and checks which handlers run, in
 * what order, and what stays in service. Handlers append their IRQ number to a shared list and
 * normally end the interrupt themselves; a shared switch makes them leave it in service, so that a
 * test can send the EOI by hand. The fixture resets both for each test and opens both masks. A
 * request is typically raised first and then delivered at a safe point.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "tests/support/fresh_machine.h"

namespace {

std::vector<int> taken;
bool sendEoi = true;

template <int Irq>
void handler() {
    // Recorded before the EOI goes out, so the list shows the order of entry.
    taken.push_back(Irq);
    EXPECT_FALSE(pc::interruptsEnabled());
    if (!sendEoi) return;
    // IRQs 8 to 15 pass through both controllers, so the slave needs an EOI as well as the master.
    if (Irq >= 8) pc::outPort(0xA0, 0x20);
    pc::outPort(0x20, 0x20);
}

class InterruptControllerTest : public testing_support::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        taken.clear();
        sendEoi = true;
        // Master IRQs start at vector 0x08 and slave IRQs at 0x70, so IRQ 10 is 0x70 + 2.
        pc::setVector(0x08 + 3, handler<3>);
        pc::setVector(0x08 + 4, handler<4>);
        pc::setVector(0x08 + 5, handler<5>);
        pc::setVector(0x70 + 2, handler<10>);
        pc::outPort(0x21, 0x00);
        pc::outPort(0xA1, 0x00);
    }
    // A pulse on an IRQ input: one rising edge.
    void pulse(int irq) {
        pc::setIrqLine(irq, true);
        pc::setIrqLine(irq, false);
    }
};

TEST_F(InterruptControllerTest, DeliversOnlyWithTheFlagSetAndInPriorityOrder) {
    pc::disableInterrupts();
    pulse(5);
    pulse(4);
    pulse(3);
    pc::safePoint();
    EXPECT_TRUE(taken.empty());
    // No safe point follows: setting the flag must itself deliver what is pending.
    pc::enableInterrupts();
    EXPECT_EQ(taken, (std::vector<int>{3, 4, 5}));
    EXPECT_TRUE(pc::interruptsEnabled());
}

TEST_F(InterruptControllerTest, SlaveRanksBetweenIrq1AndIrq3AndNeedsBothEois) {
    pc::disableInterrupts();
    pulse(3);
    pulse(10);
    pc::enableInterrupts();
    // The slave hangs on the master's IRQ 2, so IRQ 10 goes ahead of IRQ 3 although it was raised
    // later.
    EXPECT_EQ(taken, (std::vector<int>{10, 3}));
    EXPECT_EQ(pc::masterPic().isr, 0);
    EXPECT_EQ(pc::slavePic().isr, 0);
}

TEST_F(InterruptControllerTest, HandlerWithoutEoiBlocksLowerPriorities) {
    sendEoi = false;
    pulse(4);
    pc::safePoint();
    ASSERT_EQ(taken, (std::vector<int>{4}));
    pulse(5);
    pc::safePoint();
    EXPECT_EQ(taken.size(), 1u) << "IRQ 5 must wait while IRQ 4 is in service";
    pulse(3);
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{4, 3})) << "a higher priority still gets through";
    pc::outPort(0x20, 0x20);  // ends IRQ 3
    pc::outPort(0x20, 0x20);  // ends IRQ 4
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{4, 3, 5}));
}

TEST_F(InterruptControllerTest, NonSpecificEoiEndsTheHighestPriorityInService) {
    sendEoi = false;
    pulse(5);
    pc::safePoint();
    pulse(4);
    pc::safePoint();
    pulse(3);
    pc::safePoint();
    ASSERT_EQ(taken, (std::vector<int>{5, 4, 3}));
    // Bits 3, 4 and 5 are set. Each EOI clears the lowest set bit, the highest priority: 0x38,
    // 0x30, 0x20, 0x00.
    ASSERT_EQ(pc::masterPic().isr, 0x38);
    for (std::uint8_t left : {std::uint8_t{0x30}, std::uint8_t{0x20}, std::uint8_t{0x00}}) {
        pc::outPort(0x20, 0x20);
        EXPECT_EQ(pc::masterPic().isr, left);
    }
    pc::outPort(0x20, 0x60 | 4);  // a specific EOI names its level
    pulse(4);
    pulse(5);
    pc::safePoint();
    pc::outPort(0x20, 0x65);
    EXPECT_EQ(pc::masterPic().isr, 0x10) << "the specific EOI ended IRQ 5 only";
}

TEST_F(InterruptControllerTest, SlaveIrqWithOnlyTheMasterEoiBlocksLaterSlaveIrqs) {
    pc::setVector(0x70 + 2, [] {
        taken.push_back(10);
        pc::outPort(0x20, 0x20);  // the slave's EOI forgotten
    });
    pulse(10);
    pc::safePoint();
    // IRQ 10 is still in service on the slave, so this second request isn't delivered even though
    // the master is free.
    pulse(10);
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{10}));
}

TEST_F(InterruptControllerTest, MaskedRequestIsHeldUntilUnmasked) {
    pc::outPort(0x21, 0x10);
    pulse(4);
    pc::safePoint();
    EXPECT_TRUE(taken.empty());
    // Clearing mask bit 4 delivers the held request within the port write, without a safe point.
    pc::outPort(0x21, 0x00);
    EXPECT_EQ(taken, (std::vector<int>{4}));
}

TEST_F(InterruptControllerTest, LevelLeftHighGivesNoSecondRequest) {
    pc::setIrqLine(4, true);
    pc::safePoint();
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{4}));
    // Only a new rising edge makes a request, so the line has to fall first.
    pc::setIrqLine(4, false);
    pc::setIrqLine(4, true);
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{4, 4}));
}

TEST_F(InterruptControllerTest, NonSpecificEoiWithNothingInServiceDoesNothing) {
    pc::outPort(0x20, 0x20);
    EXPECT_EQ(pc::masterPic().isr, 0);
    pulse(4);
    pc::safePoint();
    EXPECT_EQ(taken, (std::vector<int>{4}));
}

TEST_F(InterruptControllerTest, UnclaimedPortsReadFF) {
    EXPECT_EQ(pc::inPort(0x3F8), 0xFF);
    EXPECT_EQ(pc::inPort(0x1234), 0xFF);
}

}  // namespace
