#include "door_kit/sysop/input_poll.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/session/session_clock.h"
#include "pc/bios.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/door_fixture.h"

namespace {

using session::door;
using sysop::pollInput;
using testing_support::screenRow;

class InputPollTest : public testing_support::DoorFixture {};

TEST_F(InputPollTest, TwoMinuteWarningOnceAndReArmedByPgUp) {
    bbs.setUser("timeLeft", "125");
    startDoor();
    wire();
    pollInput();
    EXPECT_EQ(wire(), "");
    advanceTicks(92);  // 5.05 seconds: 120 left
    pollInput();
    EXPECT_EQ(wire(), "\r\nWarning only 2 minutes left!!!\r\n\n");
    pollInput();
    EXPECT_EQ(wire(), "") << "given once";
    pc::pushScan(73);  // PgUp
    pollInput();
    EXPECT_FALSE(door().warnedTwoMinutes);
    pc::pushScan(81);  // PgDn
    pollInput();
    EXPECT_EQ(wire(), "\r\nWarning only 2 minutes left!!!\r\n\n") << "re-armed";
}

TEST_F(InputPollTest, DoorEndsWhenTheTimeIsUsedUp) {
    bbs.setUser("timeLeft", "10");
    startDoor();
    advanceTicks(182);
    expectDoorEnds([] { pollInput(); });
    EXPECT_EQ(recordTimeLeft(), 0);
    EXPECT_EQ(recordByte(740), 0) << "no carrier loss";
}

TEST_F(InputPollTest, PgDnBelowZeroEndsTheDoorInTheSamePoll) {
    bbs.setUser("timeLeft", "250");
    startDoor();
    pc::pushScan(81);
    expectDoorEnds([] { pollInput(); });
    EXPECT_EQ(recordTimeLeft(), -50);
}

// The caller, back at the BBS's menu, has been told why.
TEST_F(InputPollTest, DoorEndsAfterThreeHundredIdleSeconds) {
    startDoor();
    wire();
    advanceTicks(5459);  // 299.9 seconds
    pollInput();
    EXPECT_EQ(wire(), "");
    advanceTicks(1);
    expectDoorEnds([] { pollInput(); });
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::idle);
    EXPECT_EQ(wire(), "\r\nNo key for 5 minutes, back to the BBS!!!\r\n");
}

TEST_F(InputPollTest, NulBytesAndHotKeysAreNotActivity) {
    startDoor();
    auto start = door().lastKeyTick;
    advanceTicks(100);
    callerTypes(std::string(1, '\0'));
    EXPECT_EQ(pollInput(), 0);
    pc::pushScan(31);
    EXPECT_EQ(pollInput(), 0);
    pc::pushScan(72);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_TRUE(door().keyUp);
    EXPECT_EQ(door().lastKeyTick, start);
    callerTypes("k");
    EXPECT_EQ(pollInput(), 'k');
    EXPECT_NE(door().lastKeyTick, start);
    EXPECT_FALSE(door().lastKeyLocal);
}

TEST_F(InputPollTest, CarrierLossEndsTheDoorAndIsRecorded) {
    startDoor();
    com2.line->setInputs(pc::lineCts | pc::lineDsr);
    pc::safePoint();
    expectDoorEnds([] { pollInput(); });
    EXPECT_EQ(recordByte(740), 1);
    EXPECT_EQ(wire().find("Warning"), std::string::npos) << "nothing is shown";
}

TEST_F(InputPollTest, CursorSequencesFromEitherSide) {
    startDoor();
    for (auto [bytes, flag] : {std::pair<const char*, bool session::DoorSession::*>{"\x1b[A", &session::DoorSession::keyUp},
                               {"\x1b[B", &session::DoorSession::keyDown},
                               {"\x1b[D", &session::DoorSession::keyLeft},
                               {"\x1b[C", &session::DoorSession::keyRight},
                               {"\x1b[H", &session::DoorSession::keyHome},
                               {"\x1b[K", &session::DoorSession::keyEnd}}) {
        callerTypes(bytes);
        EXPECT_EQ(pollInput(), 27);
        EXPECT_TRUE(door().*flag) << bytes + 1;
    }
    callerTypes("\x1bOPx");
    EXPECT_EQ(pollInput(), 27);
    EXPECT_FALSE(door().keyUp || door().keyDown || door().keyLeft || door().keyRight || door().keyHome || door().keyEnd);
    EXPECT_EQ(pollInput(), 'x') << "the two bytes after ESC are gone, the rest comes later";
    for (auto [scan, flag] : {std::pair<int, bool session::DoorSession::*>{71, &session::DoorSession::keyHome},
                              {80, &session::DoorSession::keyDown},
                              {75, &session::DoorSession::keyLeft},
                              {77, &session::DoorSession::keyRight},
                              {79, &session::DoorSession::keyEnd}}) {
        pc::pushScan(static_cast<std::uint8_t>(scan));
        EXPECT_EQ(pollInput(), 0);
        EXPECT_TRUE(door().*flag) << scan;
    }
}

TEST_F(InputPollTest, LoneEscapeGivesUpAfterHalfASecond) {
    startDoor();
    callerTypes("\x1b");
    auto before = pc::biosTickCount();
    EXPECT_EQ(pollInput(), 27);
    EXPECT_LE(pc::biosTickCount() - before, 10u);
    callerTypes("z");
    EXPECT_EQ(pollInput(), 'z');
}

TEST_F(InputPollTest, LocalKeyWinsOverTheCallersByte) {
    startDoor();
    callerTypes("c");
    pc::pushChar('s');
    EXPECT_EQ(pollInput(), 's');
    EXPECT_TRUE(door().lastKeyLocal);
    EXPECT_FALSE(door().sysopKeyUsed);
    pc::pushChar(27);
    EXPECT_EQ(pollInput(), 27) << "ESC outside chat is a key like any other";
}

TEST_F(InputPollTest, ToggleKeysChangeTheRecordAndTheFlags) {
    bbs.setUser("statusLineOn", "1");
    startDoor();
    EXPECT_EQ(screenRow(1, 61, 14), "Flags:[Ascqf-]");
    for (int scan : {31, 33, 46, 30}) {
        pc::pushScan(static_cast<std::uint8_t>(scan));
        EXPECT_EQ(pollInput(), 0);
    }
    EXPECT_EQ(screenRow(1, 61, 14), "Flags:[aSCqF-]");
    EXPECT_EQ(door().termMode.view(), "ASC");
    EXPECT_EQ(door().user.terminalMode.view(), "ANS") << "the record keeps its mode";
    pc::pushScan(30);
    pollInput();
    EXPECT_EQ(door().termMode.view(), "ANS");
}

TEST_F(InputPollTest, AltQOpensAndClosesTheCaptureFile) {
    startDoor();
    auto file = bbs.capture / "KVCAP1.CAP";
    testing_support::writeWhole(file, "old\r\n");
    pc::pushScan(16);
    pollInput();
    EXPECT_TRUE(door().user.captureOn);
    pc::pushScan(16);
    pollInput();
    EXPECT_FALSE(door().user.captureOn);
    EXPECT_EQ(testing_support::readWhole(file).substr(0, 5), "old\r\n") << "appended to";
    std::filesystem::remove(file);
    pc::pushScan(16);
    pollInput();
    EXPECT_TRUE(std::filesystem::exists(file)) << "created when missing";
}

TEST_F(InputPollTest, MacrosGoThroughTheColourWriter) {
    bbs.setConfig("macro1", "@X0EHello@X07");
    bbs.setConfig("macro20", "Bye");
    startDoor();
    wire();
    pc::pushScan(84);
    EXPECT_EQ(pollInput(), 0);
    EXPECT_TRUE(door().sysopKeyUsed);
    EXPECT_EQ(wire(), "\x1b[0m\x1b[1;33mHello\x1b[0m\x1b[37m");
    pc::pushScan(103);
    pollInput();
    EXPECT_EQ(wire(), "Bye");
}

TEST_F(InputPollTest, F10HidesAndShowsTheStatusLineOnTheSameCell) {
    bbs.setUser("statusLineOn", "1");
    startDoor();
    // The host side is told, for viewers that read who is on from rows 1 and 2.
    EXPECT_TRUE(pc::statusLineShown()) << "drawn whole at start";
    console::gotoxy(10, 5);  // screen row 7
    pc::pushScan(68);
    pollInput();
    EXPECT_FALSE(door().user.statusLineOn);
    EXPECT_FALSE(pc::statusLineShown()) << "rows 1 and 2 are the door's window now";
    EXPECT_EQ(console::currentWindow().y1, 1);
    EXPECT_EQ(pc::cursorState().row, 6);
    EXPECT_EQ(screenRow(1, 1, 10), std::string(10, ' '));
    EXPECT_EQ(testing_support::screenAttr(1, 1), 0);
    pc::pushScan(68);
    pollInput();
    EXPECT_TRUE(door().user.statusLineOn);
    EXPECT_TRUE(pc::statusLineShown());
    EXPECT_EQ(console::currentWindow().y1, 3);
    EXPECT_EQ(pc::cursorState().row, 6);
    EXPECT_EQ(pc::cursorState().column, 9);
    EXPECT_EQ(screenRow(1, 1, 10), "Joe Caller");
}

// F10 off makes the window the 25-row screen's whole, whatever rows the door
// window went down to; F10 on gives the door window back.
TEST_F(InputPollTest, F10OffMakesTheWindowTheWholeTwentyFiveRowScreen) {
    pc::configureVideo({pc::Adapter::vga, 3, 50});
    bbs.setUser("statusLineOn", "1");
    startDoor();
    ASSERT_EQ(door().windowBottom, 50);
    pc::pushScan(68);
    pollInput();
    auto w = console::currentWindow();
    EXPECT_EQ(w.y1, 1);
    EXPECT_EQ(w.y2, 25);
    pc::pushScan(68);
    pollInput();
    w = console::currentWindow();
    EXPECT_EQ(w.y1, 3);
    EXPECT_EQ(w.y2, 50);
}

TEST_F(InputPollTest, OnceASecondRefreshAdvancesTheStatusTickEvenWhenHidden) {
    startDoor();
    auto tick = door().statusTick;
    advanceTicks(19);
    pollInput();
    EXPECT_NE(door().statusTick, tick);
}

// Every hot key, and what the caller record holds after it: the door ends
// through the key itself or through the shutdown that follows. The caller
// comes with a page waiting and every toggle off.
struct HotKeyCase {
    std::string name;
    std::uint8_t scan;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value written
    std::int32_t timeAdded = 0;
    bool endsTheDoor = false;
};

void PrintTo(const HotKeyCase& c, std::ostream* os) { *os << c.name; }

std::vector<HotKeyCase> hotKeyCases() {
    std::vector<HotKeyCase> cases = {
        {"AltQCapture", 16, {{757, 1}}},
        {"AltATerminalModeOnlyInTheSession", 30, {}},
        {"AltSFlagS", 31, {{754, 1}}},
        {"AltFFlagF", 33, {{758, 1}}},
        {"AltHEnds", 35, {}, 0, true},
        {"AltXEnds", 45, {}, 0, true},
        {"AltCSysopAvailable", 46, {{755, 1}}},
        {"F1ChatAnswersThePage", 59, {{737, 1}, {760, 0}}},
        {"F10StatusLine", 68, {{756, 1}}},
        {"Home", 71, {}},
        {"Up", 72, {}},
        {"PgUpFiveMinutesMore", 73, {}, 300},
        {"Left", 75, {}},
        {"Right", 77, {}},
        {"End", 79, {}},
        {"Down", 80, {}},
        {"PgDnFiveMinutesLess", 81, {}, -300},
        {"F2NoHotKey", 60, {}},
        {"AltWNoHotKey", 17, {}},
    };
    for (int i = 0; i < 10; ++i) {
        cases.push_back({"ShiftF" + std::to_string(i + 1) + "Macro", static_cast<std::uint8_t>(84 + i), {}});
        cases.push_back({"CtrlF" + std::to_string(i + 1) + "Macro", static_cast<std::uint8_t>(94 + i), {}});
    }
    return cases;
}

class HotKeyDropFile : public testing_support::DoorFixture, public testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeyDropFile, HoldsTheKeysEffect) {
    auto c = GetParam();
    bbs.setUser("chatRequested", "1");
    bbs.setUser("timeLeft", "3600");
    for (int i = 0; i < 20; ++i) bbs.setConfig("macro" + std::to_string(i + 1), "@X0Em" + std::to_string(i));
    startDoor();
    auto expected = bbs.user;
    // A chat started by the key ends with F1 once the door waits.
    pc::setIdleHook([done = false]() mutable {
        if (!done) pc::pushScan(59);
        done = true;
        return false;
    });
    pc::pushScan(c.scan);
    if (c.endsTheDoor) {
        expectDoorEnds([] { pollInput(); });
    } else {
        EXPECT_EQ(pollInput(), 0);
        session::doorShutdown();
    }
    for (auto [offset, value] : c.bytes) expected[offset] = value;
    auto timeLeft = static_cast<std::uint32_t>(3600 + c.timeAdded);
    for (int i = 0; i < 4; ++i) expected[368 + i] = static_cast<std::uint8_t>(timeLeft >> (8 * i));
    EXPECT_EQ(bbs.callerRecord(), expected);
}

INSTANTIATE_TEST_SUITE_P(, HotKeyDropFile, testing::ValuesIn(hotKeyCases()), [](auto& i) { return i.param.name; });

}  // namespace
