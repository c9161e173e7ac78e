/*
 * Writes small settings and wisdom files into a temporary folder that stands for drive C, has the
 * door read them, and checks what ends up in the shared settings() object. That object outlives a
 * test, so it is cleared during set-up. The wisdom tests draw many times and compare the set of
 * distinct lines, which shows both what can be chosen and what cannot.
 */
#include "status_door/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "pc/clock.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

using statusdoor::settings;

class SettingsTest : public testing_support::FreshMachine {
protected:
    testing_support::TempFolder dir;
    void SetUp() override {
        FreshMachine::SetUp();
        // The variable belongs to the whole process, so TearDown removes it before the folder goes
        // away.
        setenv("DOOR_DRIVE_C", dir.path.c_str(), 1);
        settings() = statusdoor::Settings{};
    }
    void TearDown() override { unsetenv("DOOR_DRIVE_C"); }
    void write(const char* name, const std::string& text) { testing_support::writeWhole(dir.path / name, text); }
};

TEST_F(SettingsTest, ColoursKeepOnlyTheirFirstFourCharactersBehindTheWhitePrefix) {
    // The empty fifth line still gives a colour, the bare prefix. Codes are cut to 3 characters
    // and names to 15, which leaves a space at the end of "A name that is ".
    write("S.INI", "C:\\DROP\r\nW.TXT\r\n@X1E@X2F\r\n@X03\r\n\r\n@X0A\r\nabcd\r\nA name that is too long\r\n");
    statusdoor::readSettings("C:\\S.INI");
    auto& s = settings();
    EXPECT_EQ(s.frameColour.view(), "@X0F@X1E");
    EXPECT_EQ(s.labelColour.view(), "@X0F@X03");
    EXPECT_EQ(s.textColour.view(), "@X0F");
    EXPECT_EQ(s.accessCode[0].view(), "abc");
    EXPECT_EQ(s.accessName[0].view(), "A name that is ");
    EXPECT_TRUE(s.accessCode[1].empty());
}

TEST_F(SettingsTest, TwoLinesLeaveEverythingElseEmpty) {
    write("S.INI", "C:\\DROP\r\nW.TXT\r\n");
    statusdoor::readSettings("C:\\S.INI");
    auto& s = settings();
    EXPECT_EQ(s.dropFilePath.view(), "C:\\DROP");
    // A colour line missing from the file gives the same bare prefix as an empty one.
    EXPECT_EQ(s.numberColour.view(), "@X0F");
    EXPECT_TRUE(s.accessName[4].empty());
}

std::set<std::string> picks(int runs) {
    std::set<std::string> seen;
    for (int i = 0; i < runs; ++i) {
        // The manual clock stands still by itself; 70 ms a round lets the draws start from
        // different times.
        pc::advanceClock(pc::nanosPerSecond / 100 * 7);
        settings().wisdomFilePath = "C:\\W.TXT";
        statusdoor::chooseWisdomLine();
        seen.insert(settings().wisdomLine.str());
    }
    return seen;
}

TEST_F(SettingsTest, EveryLineCanBeChosen) {
    write("W.TXT", "3\r\none\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(picks(200), (std::set<std::string>{"one", "two", "three"}));
}

TEST_F(SettingsTest, CountZeroShowsTheFirstLine) {
    write("W.TXT", "0\r\none\r\ntwo\r\n");
    EXPECT_EQ(picks(20), (std::set<std::string>{"one"}));
}

// Draws 2 to 5 fall past the single line and give an empty text, not an error.
TEST_F(SettingsTest, CountBeyondTheLinesGivesEmptyWisdom) {
    write("W.TXT", "5\r\none\r\n");
    EXPECT_EQ(picks(200), (std::set<std::string>{"one", ""}));
}

// 258 - 256 = 2, so just the first two of the 300 lines can come up.
TEST_F(SettingsTest, CountIsTakenModulo256) {
    std::string text = "258\r\n";
    for (int i = 1; i <= 300; ++i) text += "line " + std::to_string(i) + "\r\n";
    write("W.TXT", text);
    EXPECT_EQ(picks(200), (std::set<std::string>{"line 1", "line 2"}));
}

}  // namespace
