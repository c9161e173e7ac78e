#include "door_kit/terminal/ansi_emulator.h"

#include <gtest/gtest.h>

#include <random>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/bios.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/recording_port.h"

namespace {

using session::door;
using testing_support::screenAttr;
using testing_support::screenChar;

class AnsiEmulatorTest : public testing_support::FreshMachine {
protected:
    std::string* wire = nullptr;
    void SetUp() override {
        FreshMachine::SetUp();
        sysop::videoInit();
        wire = &testing_support::recordCallerWire();
        door().windowBottom = 25;
    }
    std::uint8_t attr() const { return console::textAttr(); }
    std::pair<int, int> at() const { return {console::wherex(), console::wherey()}; }
};

TEST_F(AnsiEmulatorTest, SendsUnchangedAndReplaysLocally) {
    terminal::writeAnsi("\x1b[1;31mX");
    EXPECT_EQ(*wire, "\x1b[1;31mX");
    EXPECT_EQ(screenChar(1, 1), 'X');
    EXPECT_EQ(screenAttr(1, 1), 0x0C);
    terminal::writeAnsi("\x1b[34mY");
    EXPECT_EQ(screenAttr(1, 2), 0x09) << "intensity stays: light blue";
    EXPECT_EQ(door().cursorX, 3);
}

TEST_F(AnsiEmulatorTest, AttributeCommands) {
    console::textAttr() = 0x1E;
    terminal::writeAnsi("\x1b[m");
    EXPECT_EQ(attr(), 0x1E) << "no parameter does nothing";
    terminal::writeAnsi("\x1b[0m");
    EXPECT_EQ(attr(), 0x07);
    terminal::writeAnsi("\x1b[7m");
    EXPECT_EQ(attr(), 0x70);
    terminal::writeAnsi("\x1b[0m\x1b[1;2;3;4;5;6m");
    EXPECT_EQ(attr(), 0x8F) << "only ten parameter characters: the 6 is lost";
    terminal::writeAnsi("\x1b[0;44;33m");
    EXPECT_EQ(attr(), 0x16);
}

// Each attribute parameter from a given attribute: the colour order of 30-37
// and 40-47, and what reverse video keeps and drops.
struct SgrCase {
    const char* name;
    std::string params;
    std::uint8_t before, after;
};

class AttributeTable : public AnsiEmulatorTest, public testing::WithParamInterface<SgrCase> {};

TEST_P(AttributeTable, FromTheAttributeBefore) {
    auto c = GetParam();
    console::textAttr() = c.before;
    terminal::writeAnsi("\x1b[" + c.params + "m");
    EXPECT_EQ(attr(), c.after);
}

void PrintTo(const SgrCase& c, std::ostream* os) { *os << c.name; }

// Foregrounds start from blink, blue background, intensity and black: only
// bits 0-2 change.
INSTANTIATE_TEST_SUITE_P(
    , AttributeTable,
    testing::Values(SgrCase{"Fg30Black", "30", 0x9F, 0x98}, SgrCase{"Fg31Red", "31", 0x98, 0x9C},
                    SgrCase{"Fg32Green", "32", 0x98, 0x9A}, SgrCase{"Fg33Brown", "33", 0x98, 0x9E},
                    SgrCase{"Fg34Blue", "34", 0x98, 0x99}, SgrCase{"Fg35Magenta", "35", 0x98, 0x9D},
                    SgrCase{"Fg36Cyan", "36", 0x98, 0x9B}, SgrCase{"Fg37Grey", "37", 0x98, 0x9F},
                    SgrCase{"Bg40Black", "40", 0x8F, 0x8F}, SgrCase{"Bg41Red", "41", 0x8F, 0xCF},
                    SgrCase{"Bg42Green", "42", 0x8F, 0xAF}, SgrCase{"Bg43Brown", "43", 0x8F, 0xEF},
                    SgrCase{"Bg44Blue", "44", 0x8F, 0x9F}, SgrCase{"Bg45Magenta", "45", 0x8F, 0xDF},
                    SgrCase{"Bg46Cyan", "46", 0x8F, 0xBF}, SgrCase{"Bg47Grey", "47", 0x8F, 0xFF},
                    SgrCase{"BoldThenReverseDropsTheIntensity", "1;7", 0x07, 0x70},
                    SgrCase{"ReverseThenBold", "7;1", 0x07, 0x78},
                    SgrCase{"ReverseKeepsBlink", "7", 0x9E, 0xE1},
                    SgrCase{"ResetClearsBlinkAndColours", "0", 0xFE, 0x07},
                    SgrCase{"BlinkOn", "5", 0x07, 0x87},
                    SgrCase{"ParameterModulo256", "286", 0x07, 0x00}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(AnsiEmulatorTest, EraseDisplayComparesTheWholeParameter) {
    struct Case {
        std::string params;
        bool clears;
    };
    // 258 is 2 modulo 256 but not modulo 65536; 65538 is 2 modulo 65536.
    for (auto& c : {Case{"258", false}, Case{"1", false}, Case{"65538", true}, Case{"3;2", true}, Case{"02", true}}) {
        console::gotoxy(1, 1);
        console::write("abc");
        terminal::writeAnsi("\x1b[" + c.params + "J");
        EXPECT_EQ(screenChar(1, 1), c.clears ? ' ' : 'a') << c.params;
    }
}

TEST_F(AnsiEmulatorTest, NoColourKeepsTheLocalAttribute) {
    door().config.localNoColour = 1;
    terminal::writeAnsi("\x1b[1;31mX");
    EXPECT_EQ(screenAttr(1, 1), 0x07);
    EXPECT_EQ(*wire, "\x1b[1;31mX");
}

TEST_F(AnsiEmulatorTest, CursorCommandsClampAndCountModulo256) {
    terminal::writeAnsi("\x1b[99;99H");
    EXPECT_EQ(at(), (std::pair{80, 25}));
    terminal::writeAnsi("\x1b[0;0H");
    EXPECT_EQ(at(), (std::pair{1, 1}));
    terminal::writeAnsi("\x1b[300C");
    EXPECT_EQ(at(), (std::pair{45, 1}));
    terminal::writeAnsi("\x1b[1;78H\x1b[5C");
    EXPECT_EQ(at(), (std::pair{80, 1}));
    terminal::writeAnsi("\x1b[1;3H\x1b[5D");
    EXPECT_EQ(at(), (std::pair{1, 1}));
    terminal::writeAnsi("\x1b[3B\x1b[A");
    EXPECT_EQ(at(), (std::pair{1, 3}));
    terminal::writeAnsi("\x1b[5;6H\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(at(), (std::pair{6, 5}));
}

TEST_F(AnsiEmulatorTest, StatusLineShiftsTheShadowRowAndRejectsRowsBeyondTheWindow) {
    door().user.statusLineOn = 1;
    console::window(1, 3, 80, 25);
    terminal::writeAnsi("\x1b[4;2H");
    EXPECT_EQ(door().cursorY, 6);
    EXPECT_EQ(door().cursorX, 2);
    terminal::writeAnsi("\x1b[25;1H");
    EXPECT_EQ(at(), (std::pair{2, 4})) << "row 25 lies outside a 23-row window";
}

TEST_F(AnsiEmulatorTest, EraseCommands) {
    console::write("abc");
    terminal::writeAnsi("\x1b[J\x1b[0J");
    EXPECT_EQ(screenChar(1, 1), 'a');
    terminal::writeAnsi("\x1b[1;2H\x1b[K");
    EXPECT_EQ(screenChar(1, 1), 'a');
    EXPECT_EQ(screenChar(1, 2), ' ');
    door().cursorX = 9;
    terminal::writeAnsi("\x1b[1;2J");
    EXPECT_EQ(screenChar(1, 1), ' ');
    EXPECT_EQ(door().cursorX, 1);
    console::write("z");
    terminal::writeAnsi("\f");
    EXPECT_EQ(screenChar(1, 1), ' ') << "a form feed clears like ESC[2J";
}

TEST_F(AnsiEmulatorTest, MalformedSequences) {
    terminal::writeAnsi("\x1b[?7h");
    EXPECT_EQ(screenChar(1, 1), '7') << "abandoned at '?'; 7h is text";
    EXPECT_EQ(screenChar(1, 2), 'h');
    terminal::writeAnsi("\x1bQx");
    EXPECT_EQ(screenChar(1, 3), 'x') << "ESC and its next character are swallowed";
}

TEST_F(AnsiEmulatorTest, SequenceSplitAcrossCalls) {
    terminal::writeAnsi("\x1b");
    terminal::writeAnsi("[1");
    terminal::writeAnsi(";31");
    terminal::writeAnsi("mR");
    EXPECT_EQ(screenAttr(1, 1), 0x0C);
}

// Long random input through both writers: nothing outside the screen or the
// texts is touched (the sanitizers watch), and the cursor stays on the screen.
TEST_F(AnsiEmulatorTest, RandomTextsStayOnTheScreen) {
    std::mt19937 random(42);
    door().termMode = "ANS";
    door().cursorX = door().cursorY = 1;
    const std::string alphabet = "@Xx0123456789ABCDEFZ;[m HJKfsuABCD\x1b\r\n\b\f\x07\xFE:a";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        auto n = random() % 300;
        for (std::size_t i = 0; i < n; ++i) text += alphabet[random() % alphabet.size()];
        door().user.statusLineOn = random() % 2;
        console::window(1, door().user.statusLineOn ? 3 : 1, 80, 25);
        if (round % 2)
            terminal::writeText(text);
        else
            terminal::writeAnsi(text);
        ASSERT_GE(door().cursorX, 1);
        ASSERT_LE(door().cursorX, 80);
        ASSERT_GE(door().cursorY, 1);
        ASSERT_LE(door().cursorY, 25);
        ASSERT_LT(pc::cursorState().row, 25);
        ASSERT_LT(pc::cursorState().column, 80);
    }
}

}  // namespace
