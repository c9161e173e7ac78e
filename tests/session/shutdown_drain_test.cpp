// Shutdown's drain on the caller's line: what is queued reaches a slow
// caller; a line that stops taking bytes, a lost carrier or the abort check
// end it.
#include <gtest/gtest.h>

#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/clock.h"
#include "pc/lines/line.h"
#include "pc/machine.h"
#include "serial/port_operations.h"
#include "serial/tick_timer.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;

class ShutdownDrainTest : public testing_support::DoorFixture {
protected:
    // Fills the transmit ring (and the UART's FIFO) without waiting.
    std::string fillRing() {
        std::string queued;
        for (char c = 'a'; serial::outputRoom(door().portHandle) > 0; c = c == 'z' ? 'a' : c + 1) {
            terminal::sendRaw(std::string(1, c));
            queued += c;
        }
        return queued;
    }
    std::int32_t shutdownTicks() {
        auto start = serial::currentTicks();
        session::doorShutdown();
        return serial::currentTicks() - start;
    }
};

bool abortNow() { return true; }

TEST_F(ShutdownDrainTest, AFullRingReachesACallerAt300BitsASecond) {
    bbs.setUser("baudRate", "300");
    startDoor();
    wire();
    auto queued = fillRing();
    ASSERT_GE(queued.size(), 1000u);
    auto took = shutdownTicks();
    EXPECT_EQ(wire(), queued) << "about 34 s of bytes, past the 100 ticks";
    EXPECT_GT(took, 600);
}

TEST_F(ShutdownDrainTest, EndsAHundredTicksAfterTheLastByteLeft) {
    startDoor();
    wire();
    fillRing();
    // The caller stops reading after 50 bytes: the UART then holds the rest,
    // once the one shifting out then has left. A drain that never gave up
    // would see the caller read again later.
    std::size_t seen = 0;
    std::int64_t lastByteTick = -1, start = pc::ticksNow();
    pc::setIdleHook([&] {
        auto sent = com2.line->sent().size();
        if (sent != seen) lastByteTick = pc::ticksNow();
        seen = sent;
        com2.line->setAccepting(sent < 50 || pc::ticksNow() - start > 1000);
        return false;
    });
    session::doorShutdown();
    auto end = static_cast<std::int64_t>(pc::ticksNow());
    EXPECT_EQ(seen, 51u);
    EXPECT_GE(end - lastByteTick, 99);
    EXPECT_LE(end - lastByteTick, 102);
    EXPECT_EQ(door().portHandle, nullptr) << "the port is closed";
}

class ShutdownDrainEnds : public ShutdownDrainTest, public testing::WithParamInterface<bool> {};

TEST_P(ShutdownDrainEnds, AtOnce) {
    bbs.setUser("baudRate", "300");
    startDoor();
    fillRing();
    if (GetParam())
        com2.line->setInputs(pc::lineCts | pc::lineDsr);
    else
        door().portHandle->abortCheck = abortNow;
    EXPECT_LE(shutdownTicks(), 1);
}

INSTANTIATE_TEST_SUITE_P(, ShutdownDrainEnds, testing::Bool(),
                         [](auto& i) { return std::string(i.param ? "WhenTheCarrierIsLost" : "WhenTheAbortCheckFires"); });

}  // namespace
