#include "sysop_terminal/cell_glyphs.h"

#include <gtest/gtest.h>

namespace {

using sysop_terminal::asciiStandIn;
using sysop_terminal::lineDrawingLetter;

TEST(CellGlyphsTest, EveryByteHasAOneColumnStandIn) {
    for (int b = 0; b < 256; ++b) {
        char c = asciiStandIn(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
    }
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(asciiStandIn(static_cast<std::uint8_t>(b)), b) << "ASCII is itself";
}

TEST(CellGlyphsTest, StandInsLookLikeTheirGlyphs) {
    const std::pair<std::uint8_t, char> cases[] = {
        {0x81, 'u'}, {0x9A, 'U'}, {0xA5, 'N'}, {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='},
        {0xC9, '+'}, {0xDB, '#'}, {0xB1, '#'}, {0xE1, 'B'}, {0xFE, '#'}, {0x00, ' '}, {0xFF, ' '},
        {0x10, '>'}, {0x1E, '^'}, {0x7F, '^'}};
    for (auto [b, c] : cases) EXPECT_EQ(asciiStandIn(b), c) << "byte " << int{b};
}

TEST(CellGlyphsTest, BoxesMapToTheLineDrawingSet) {
    // Double lines become the set's single lines.
    const std::pair<std::uint8_t, char> cases[] = {{0xDA, 'l'}, {0xC9, 'l'}, {0xBF, 'k'}, {0xBB, 'k'}, {0xC0, 'm'},
                                                   {0xC8, 'm'}, {0xD9, 'j'}, {0xBC, 'j'}, {0xC4, 'q'}, {0xCD, 'q'},
                                                   {0xB3, 'x'}, {0xBA, 'x'}, {0xC3, 't'}, {0xB4, 'u'}, {0xC1, 'v'},
                                                   {0xC2, 'w'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xDB, '0'}, {0xB1, 'a'},
                                                   {0xFE, '~'}, {0xF8, 'f'}, {0x41, 0},   {0x81, 0}};
    for (auto [b, c] : cases) EXPECT_EQ(lineDrawingLetter(b), c) << "byte " << int{b};
}

}  // namespace
