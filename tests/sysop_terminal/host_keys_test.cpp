#include "sysop_terminal/host_keys.h"

#include <gtest/gtest.h>

#include "pc/keyboard.h"
#include "tests/support/fresh_machine.h"

namespace {

class HostKeysTest : public testing_support::FreshMachine {
protected:
    void SetUp() override {
        FreshMachine::SetUp();
        sysop_terminal::resetHostKeys();
    }
    void TearDown() override { sysop_terminal::resetHostKeys(); }
};

TEST_F(HostKeysTest, KeysBeyondTheBiosBufferFollowInOrder) {
    for (std::uint16_t k = 1; k <= 40; ++k) sysop_terminal::typeKey(k);
    for (std::uint16_t k = 1; k <= 40; ++k) {
        ASSERT_TRUE(pc::peekKey().has_value()) << k;
        EXPECT_EQ(pc::takeKey(), k);
    }
    EXPECT_FALSE(pc::peekKey().has_value());
}

TEST_F(HostKeysTest, TheQueueIsBoundedAndRoomComesBackAsKeysAreTaken) {
    // 15 in the BIOS buffer, 4096 waiting.
    for (int i = 0; i < 15 + 4096; ++i) {
        ASSERT_TRUE(sysop_terminal::hostKeyRoom()) << i;
        sysop_terminal::typeKey('a');
    }
    EXPECT_FALSE(sysop_terminal::hostKeyRoom());
    pc::takeKey();
    EXPECT_TRUE(sysop_terminal::hostKeyRoom());
}

}  // namespace
