#include "door_kit/sysop/status_line.h"

#include <gtest/gtest.h>

#include "door_kit/session/door_session.h"
#include "door_kit/session/session_clock.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/heap.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using testing_support::screenAttr;
using testing_support::screenRow;

std::string padded(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

class StatusLineTest : public testing_support::DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.setUser("statusLineOn", "1");
        bbs.setUser("callerHandle", "A handle of thirty characters!");
        bbs.setUser("location", "Somewhere far beyond the hills");
        bbs.setUser("securityLevel", "255");
        bbs.setUser("conferenceAccess", "abcd");
        bbs.setUser("bytesUploaded", "1234567.5");
        bbs.setUser("filesUploaded", "12");
        bbs.setUser("bytesDownloaded", "99");
        bbs.setUser("filesDownloaded", "3");
        bbs.setUser("timeLeft", "61");
        bbs.setConfig("statusFg", "14");
        bbs.setConfig("statusBg", "4");
        bbs.setConfig("statusPageFg", "15");
    }
};

TEST_F(StatusLineTest, EveryFieldInItsColumns) {
    startDoor(false);
    EXPECT_EQ(screenRow(1),
              "A handle of thirty character SecLvl:[255] Left: 1           Flags:[Ascqf-] 524kb");
    EXPECT_EQ(screenRow(2),
              "Somewhere far beyond the hil CnfAxs:[ABC] UL:1234568(12)     DL:99(3)           ");
    EXPECT_EQ(screenAttr(1, 1), 0x4E);
    EXPECT_EQ(screenAttr(2, 80), 0x4E);
}

TEST_F(StatusLineTest, SecurityLevelIsLeftAlignedInItsThreeColumns) {
    for (auto [level, shown] : {std::pair{"7", "SecLvl:[7  ]"}, {"99", "SecLvl:[99 ]"}, {"100", "SecLvl:[100]"}}) {
        bbs.setUser("securityLevel", level);
        startDoor(false);
        EXPECT_EQ(screenRow(1, 30, 12), shown);
    }
}

TEST_F(StatusLineTest, MinutesAreTruncated) {
    bbs.setUser("timeLeft", "59");
    startDoor(false);
    EXPECT_EQ(screenRow(1, 43, 8), "Left: 0 ");
}

// The kit's minutes are the status line's: whole minutes toward zero, the
// same figure at the same moment.
TEST_F(StatusLineTest, TheMinutesLeftAreTheStatusLines) {
    startDoor(false);
    for (auto [seconds, minutes] : {std::pair{3600, 60}, {3599, 59}, {119, 1}, {60, 1}, {59, 0}, {0, 0}, {-59, 0},
                                    {-61, -1}}) {
        SCOPED_TRACE(seconds);
        door().user.timeLeft = seconds;
        door().sessionStartTick = static_cast<std::int32_t>(pc::biosTickCount());
        EXPECT_EQ(session::minutesLeftNow(), minutes);
        sysop::drawStatusLine(sysop::statusPart::timeAndMemory);
        EXPECT_EQ(screenRow(1, 43, 9), padded("Left: " + std::to_string(minutes), 9));
    }
}

TEST_F(StatusLineTest, MemoryFieldIsRightAligned) {
    startDoor(false);
    void* used = pc::heapAlloc(pc::heapSize - 90000);
    sysop::drawStatusLine(3);
    EXPECT_EQ(screenRow(1, 76, 5), " 90kb");
    pc::heapFree(used, pc::heapSize - 90000);
}

TEST_F(StatusLineTest, PagedCallerBlinksInThePageColour) {
    bbs.setUser("chatRequested", "1");
    startDoor(false);
    EXPECT_EQ(screenAttr(1, 1), 0x4F + 0x80);
    EXPECT_EQ(screenAttr(1, 28), 0x4F + 0x80);
    EXPECT_EQ(screenAttr(1, 30), 0x4E) << "only the handle";
    door().user.chatRequested = 0;
    sysop::drawStatusLine(2);
    EXPECT_EQ(screenAttr(1, 1), 0x4E);
}

TEST_F(StatusLineTest, PartsBlankClearAndTime) {
    startDoor(false);
    sysop::drawStatusLine(6);
    EXPECT_EQ(screenRow(1), std::string(80, ' '));
    EXPECT_EQ(screenAttr(2, 40), 0);
    sysop::drawStatusLine(4);
    EXPECT_EQ(screenAttr(2, 40), 0x4E);
    door().user.callerHandle = "";
    sysop::drawStatusLine(3);
    EXPECT_EQ(screenRow(1, 43, 5), "     ") << "no time without a handle";
    EXPECT_EQ(screenRow(1, 76, 5), "524kb");
    sysop::drawStatusLine(7);
    sysop::drawStatusLine(0);
    EXPECT_EQ(screenRow(1, 1, 5), "     ");
}

}  // namespace
