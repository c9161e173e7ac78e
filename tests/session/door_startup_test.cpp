/*
 * Starts door sessions on a fresh machine from the files of a sample BBS, and checks what start-up
 * takes from them and what shutdown writes back to the caller's record. The fixture points SYSTEM
 * and drive C at the sample, and start() writes its files before it initialises the door. User
 * fields therefore have to be set before start(). A test that starts more than once resets the
 * door session in between.
 */
#include "door_kit/session/door_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/direct_video.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"

namespace {

using session::door;
using testing_support::exitCodeOf;

class DoorStartupTest : public testing_support::FreshMachine {
protected:
    testing_support::SampleBbs bbs;
    void SetUp() override {
        FreshMachine::SetUp();
        setenv("DOOR_DRIVE_C", bbs.root.path.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        sysop::videoInit();
    }
    void TearDown() override {
        unsetenv("DOOR_DRIVE_C");
        unsetenv("SYSTEM");
    }
    void start(const std::string& node = "1") {
        bbs.writeFiles();
        pc::setCommandLine({"door", node});
        session::doorKitInit();
    }
};

TEST_F(DoorStartupTest, Node255UsesItsOwnFiles) {
    bbs.writeFiles();
    // The node number is the file extension. After the renames no .1 file is left, so start-up
    // can't succeed by falling back to node 1.
    std::filesystem::rename(bbs.bbs / "CONFIG.1", bbs.bbs / "CONFIG.255");
    std::filesystem::rename(bbs.node / "KVDOOR.1", bbs.node / "KVDOOR.255");
    pc::setCommandLine({"door", "255"});
    session::doorKitInit();
    EXPECT_EQ(door().nodeNumber, 255);
}

TEST_F(DoorStartupTest, SystemWithOrWithoutTheTrailingBackslash) {
    for (auto system : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
        setenv("SYSTEM", system, 1);
        session::resetDoorSession();
        start();
        EXPECT_EQ(door().bbsPath.back(), '\\');
        EXPECT_EQ(door().config.comPort, 2);
    }
}

TEST_F(DoorStartupTest, StatusLineDecidesTheDoorWindow) {
    bbs.setUser("statusLineOn", "1");
    start();
    // The status line takes the top two rows, so the door's window begins at row 3; without it the
    // window begins at row 1.
    EXPECT_EQ(console::currentWindow().y1, 3);
    EXPECT_EQ(console::currentWindow().y2, 25);
    EXPECT_EQ(door().windowBottom, 25);
    EXPECT_EQ(testing_support::screenRow(1, 1, 10), "Joe Caller");
    EXPECT_EQ(testing_support::screenAttr(1, 1), 0x1F);

    session::resetDoorSession();
    console::init();
    bbs.setUser("statusLineOn", "0");
    start();
    EXPECT_EQ(console::currentWindow().y1, 1);
}

TEST_F(DoorStartupTest, TerminalModeMustBeAnsExactly) {
    // The comparison is case-sensitive, and whatever isn't ANS, the empty text included, becomes
    // ASC.
    for (auto [mode, expected] : {std::pair{"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}}) {
        session::resetDoorSession();
        bbs.setUser("terminalMode", mode);
        start();
        EXPECT_EQ(door().termMode.view(), expected) << mode;
    }
}

TEST_F(DoorStartupTest, ShutdownStoresTheSecondsLeft) {
    bbs.setUser("timeLeft", "600");
    start();
    // At about 18.2 ticks a second 1700 ticks are 93 whole seconds, and 600 - 93 = 507.
    pc::advanceTicks(1700);
    session::doorShutdown();
    auto drop = bbs.callerRecord();
    EXPECT_EQ(drop[368] | drop[369] << 8, 507);
}

TEST_F(DoorStartupTest, ShutdownKeepsATimeLeftAtTheLowestInt32) {
    // 93 less would be -2147483693, below the lowest int32 of -2147483648. The stored value has to
    // stop there and not wrap to a large positive time.
    bbs.setUser("timeLeft", "-2147483600");
    start();
    pc::advanceTicks(1700);  // 93 seconds: past the limit
    session::doorShutdown();
    auto drop = bbs.callerRecord();
    EXPECT_EQ(std::vector<std::uint8_t>(drop.begin() + 368, drop.begin() + 372),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x80}));
}

TEST_F(DoorStartupTest, RemoteSessionWithoutADriverCannotOpenItsPort) {
    bbs.setUser("localMode", "0");
    console::write("where the cursor was");
    EXPECT_EQ(exitCodeOf([&] { start(); }), 10) << "a start-up failure";
    // The message follows the text already on the screen, so a failed start neither clears it nor
    // moves the cursor first.
    EXPECT_EQ(testing_support::screenRow(1, 1, 47), "where the cursor was\xFE Failed to open port: 8905");
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

}  // namespace
