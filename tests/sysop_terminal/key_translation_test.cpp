#include "sysop_terminal/key_translation.h"

#include <gtest/gtest.h>
#include <ncursesw/curses.h>

#include <cctype>
#include <cstdio>

#include "console/scan_codes.h"
#include "pc/cp437.h"

namespace {

namespace scan = console::scan;
// An extended key: its scan code and no character.
constexpr int extended(std::uint8_t scanCode) { return console::keyCode(scanCode); }

using sysop_terminal::biosKey;

struct KeyCase {
    int key;
    bool function, alt;
    int code;  // -1: no key
};

// The key as the terminal names it: a, enter_cr, F10, up, alt_q, U20AC.
std::string keyName(const KeyCase& c) {
    struct Named {
        int key;
        const char* name;
    };
    static const Named functionKeys[] = {
        {KEY_UP, "up"},     {KEY_DOWN, "down"},       {KEY_LEFT, "left"},       {KEY_RIGHT, "right"},
        {KEY_HOME, "home"}, {KEY_END, "end"},         {KEY_PPAGE, "page_up"},   {KEY_NPAGE, "page_down"},
        {KEY_BACKSPACE, "backspace"}, {KEY_ENTER, "keypad_enter"}, {KEY_BREAK, "break"}};
    static const Named controls[] = {{'\r', "enter_cr"}, {'\n', "enter_lf"}, {127, "delete"},
                                     {'\t', "tab"},      {27, "escape"},      {24, "ctrl_x"}};
    if (c.function) {
        for (auto& k : functionKeys)
            if (k.key == c.key) return k.name;
        return "F" + std::to_string(c.key - KEY_F0);
    }
    std::string prefix = c.alt ? "alt_" : "";
    for (auto& k : controls)
        if (k.key == c.key) return prefix + k.name;
    if (c.key < 128 && std::isalnum(c.key)) return prefix + static_cast<char>(c.key);
    char hex[8];
    std::snprintf(hex, sizeof hex, "U%04X", static_cast<unsigned>(c.key));
    return prefix + hex;
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << keyName(c) << " -> ";
    if (c.code < 0)
        *os << "no key";
    else
        *os << "BIOS 0x" << std::hex << c.code << std::dec;
}

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, BiosCode) {
    auto c = GetParam();
    auto k = biosKey(c.key, c.function, c.alt);
    if (c.code < 0)
        EXPECT_FALSE(k.has_value());
    else
        EXPECT_EQ(k.value_or(0xFFFF), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    testing::Values(KeyCase{'a', false, false, 'a'}, KeyCase{'\r', false, false, console::enterKey},
                    KeyCase{'\n', false, false, console::enterKey}, KeyCase{127, false, false, console::backspaceKey},
                    KeyCase{'\t', false, false, console::tabKey}, KeyCase{27, false, false, console::escapeKey},
                    KeyCase{24, false, false, 24}, KeyCase{0x00E9, false, false, 0x82},
                    KeyCase{0x20AC, false, false, -1}, KeyCase{KEY_F(1), true, false, extended(scan::f1)},
                    KeyCase{KEY_F(10), true, false, extended(scan::f10)},
                    KeyCase{KEY_F(13), true, false, extended(scan::shiftF1)},
                    KeyCase{KEY_F(22), true, false, extended(scan::shiftF10)},
                    KeyCase{KEY_F(25), true, false, extended(scan::ctrlF1)},
                    KeyCase{KEY_F(34), true, false, extended(scan::ctrlF10)},
                    KeyCase{KEY_UP, true, false, extended(scan::up)},
                    KeyCase{KEY_DOWN, true, false, extended(scan::down)},
                    KeyCase{KEY_LEFT, true, false, extended(scan::left)},
                    KeyCase{KEY_RIGHT, true, false, extended(scan::right)},
                    KeyCase{KEY_HOME, true, false, extended(scan::home)},
                    KeyCase{KEY_END, true, false, extended(scan::end)},
                    KeyCase{KEY_PPAGE, true, false, extended(scan::pgUp)},
                    KeyCase{KEY_NPAGE, true, false, extended(scan::pgDn)},
                    KeyCase{KEY_BACKSPACE, true, false, console::backspaceKey},
                    KeyCase{KEY_ENTER, true, false, console::enterKey},
                    KeyCase{KEY_BREAK, true, false, console::ctrlBreakKey},
                    KeyCase{3, false, false, console::ctrlCKey}, KeyCase{KEY_F(11), true, false, -1},
                    KeyCase{'q', false, true, extended(scan::altQ)}, KeyCase{'a', false, true, extended(scan::altA)},
                    KeyCase{'s', false, true, extended(scan::altS)}, KeyCase{'f', false, true, extended(scan::altF)},
                    KeyCase{'H', false, true, extended(scan::altH)}, KeyCase{'x', false, true, extended(scan::altX)},
                    KeyCase{'c', false, true, extended(scan::altC)}, KeyCase{'1', false, true, -1}),
    [](auto& i) { return keyName(i.param); });

TEST(GlyphTableTest, EveryByteHasItsScreenGlyph) {
    EXPECT_EQ(pc::cp437Glyph(0x00), U' ');
    EXPECT_EQ(pc::cp437Glyph(0x01), U'\u263A');
    EXPECT_EQ(pc::cp437Glyph(0x10), U'\u25BA') << "not the emoji-capable triangle";
    EXPECT_EQ(pc::cp437Glyph(0x1B), U'\u2190');
    EXPECT_EQ(pc::cp437Glyph('A'), U'A');
    EXPECT_EQ(pc::cp437Glyph(0x7F), U'\u2302');
    EXPECT_EQ(pc::cp437Glyph(0xB3), U'\u2502');
    EXPECT_EQ(pc::cp437Glyph(0xFE), U'\u25A0');
    EXPECT_EQ(pc::cp437Glyph(0xFF), U'\u00A0');
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(pc::cp437Upper(pc::cp437Glyph(static_cast<std::uint8_t>(b))), b) << b;
    for (int b = 1; b < 0x100; ++b) {
        if (b != ' ') {
            EXPECT_NE(pc::cp437Glyph(static_cast<std::uint8_t>(b)), U' ') << b << " is not blank";
        }
    }
}

}  // namespace
