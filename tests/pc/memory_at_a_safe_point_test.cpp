// Memory that runs out while the hardware moves, at the safe point where an
// interrupt guard turns the flag back on: no exception may leave that
// destructor, so the main flow's next safe point throws it, and the door
// ends as at any other want of memory.
#include <gtest/gtest.h>

#include <new>
#include <utility>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "tests/support/fresh_machine.h"

namespace {

// A device whose next advance wants memory that is not there.
struct WithoutMemory : pc::Device {
    bool armed = false;
    // Armed, it has something due at once, as a device says.
    void arm() {
        armed = true;
        pc::detail::devicesUnsettled = true;
    }
    void advance(pc::Nanos) override {
        if (std::exchange(armed, false)) throw std::bad_alloc();
    }
};

class MemoryAtASafePointTest : public testing_support::FreshMachine {};

TEST_F(MemoryAtASafePointTest, AGuardsEndPassesItToTheNextSafePoint) {
    WithoutMemory device;
    pc::attachDevice(&device);
    {
        pc::InterruptGuard outer;
        device.arm();
    }
    EXPECT_TRUE(pc::interruptsEnabled());
    EXPECT_THROW(pc::inPort(0x3FF), std::bad_alloc);
    EXPECT_NO_THROW(pc::inPort(0x3FF)) << "thrown once";
    // The machine still moves its devices.
    device.arm();
    EXPECT_THROW(pc::inPort(0x3FF), std::bad_alloc);
    pc::detachDevice(&device);
}

// An interrupt's handler that meets the want of memory still leaves the
// flag as IRET would.
TEST_F(MemoryAtASafePointTest, AHandlerThatThrowsLeavesTheFlagAsItWas) {
    pc::setVector(0x60, [] { throw std::bad_alloc(); });
    EXPECT_THROW(pc::dispatchInterrupt(0x60), std::bad_alloc);
    EXPECT_TRUE(pc::interruptsEnabled());
}

}  // namespace
