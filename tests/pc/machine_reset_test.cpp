// What a reset of the machine leaves, whatever the run before it did.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "tests/support/fresh_machine.h"

namespace {

// Answers 0x5A, which cannot be mistaken for the 0xFF of an unclaimed port.
struct AnsweringDevice : pc::PortDevice {
    std::uint8_t readPort(std::uint16_t) override { return 0x5A; }
    void writePort(std::uint16_t, std::uint8_t) override {}
};

class MachineResetTest : public testing_support::FreshMachine {};

TEST_F(MachineResetTest, NoPortKeepsTheDeviceItWasClaimedFor) {
    AnsweringDevice device;
    // Single ports on both sides of 0x100, one in the middle and the last one there is, so a reset
    // that clears just part of the port range shows up.
    for (int port : {0x00FF, 0x0100, 0x1234, 0xFFFF}) pc::claimPorts(static_cast<std::uint16_t>(port), 1, &device);
    pc::claimPorts(0x3F8, 8, &device);
    pc::claimPorts(0x3DA, 1, &device);
    ASSERT_EQ(pc::inPort(0x1234), 0x5A);
    pc::resetMachine();
    for (int port : {0x00FF, 0x0100, 0x1234, 0xFFFF, 0x3F8, 0x3FF})
        EXPECT_EQ(pc::inPort(static_cast<std::uint16_t>(port)), 0xFF) << "port " << port;
    EXPECT_NE(pc::inPort(0x3DA), 0x5A) << "the BIOS's retrace status is its own again";
}

TEST_F(MachineResetTest, BothScreensAreBlankGreyOnBlack) {
    auto* screens = pc::farPointer(0xB000, 0);
    // These 64 KB run from B000:0000 to BFFF:000F and take in the monochrome screen at B000 and
    // the colour one at B800.
    for (std::uint32_t i = 0; i < 0x10000; ++i) screens[i] = 0xAA;
    pc::pokeByte(0xC000, 0, 0xAA);
    pc::resetMachine();
    for (std::uint32_t i = 0; i < 0x10000; i += 2) {
        ASSERT_EQ(screens[i], ' ') << "offset " << i;
        ASSERT_EQ(screens[i + 1], 0x07) << "offset " << i + 1;
    }
    // AFFF:000F is linear 0xAFFFF, the last byte below the screens. A fill that starts one byte
    // early would leave 0x07 or a space here.
    EXPECT_EQ(pc::peekByte(0xAFFF, 0x000F), 0);
    EXPECT_EQ(pc::peekByte(0xC000, 0), 0) << "the screens end at C000";
}

}  // namespace
