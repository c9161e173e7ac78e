#include "sysop_terminal/cell_glyphs.h"

#include <array>

namespace sysop_terminal {
namespace {

// Letters of the VT100 line-drawing set as ncurses names them.
constexpr char ulCorner = 'l', llCorner = 'm', urCorner = 'k', lrCorner = 'j', lTee = 't', rTee = 'u', bTee = 'v',
               tTee = 'w', hLine = 'q', vLine = 'x', plus = 'n', diamond = '`', checkerBoard = 'a', degree = 'f',
               plusMinus = 'g', bullet = '~', leftArrow = ',', rightArrow = '+', downArrow = '.', upArrow = '-',
               board = 'h', block = '0', lessEqual = 'y', greaterEqual = 'z', pi = '{', sterling = '}';

constexpr std::array<char, 256> lineDrawing = [] {
    std::array<char, 256> t{};
    // Single and double lines alike: the set has single lines only.
    const char boxes[] = {vLine,    rTee,     rTee,     rTee,     urCorner, urCorner, rTee,     vLine,
                          urCorner, lrCorner, lrCorner, lrCorner, urCorner, llCorner, bTee,     tTee,
                          lTee,     hLine,    plus,     lTee,     lTee,     llCorner, ulCorner, bTee,
                          tTee,     lTee,     hLine,    plus,     bTee,     bTee,     tTee,     tTee,
                          llCorner, llCorner, ulCorner, ulCorner, plus,     plus,     lrCorner, ulCorner};
    for (int i = 0; i < 40; ++i) t[0xB3 + i] = boxes[i];
    t[0xB0] = board;
    t[0xB1] = t[0xB2] = checkerBoard;
    t[0xDB] = t[0xDC] = t[0xDD] = t[0xDE] = t[0xDF] = block;
    t[0x04] = diamond;
    t[0x07] = t[0xF9] = t[0xFA] = t[0xFE] = bullet;
    t[0x18] = t[0x1E] = upArrow;
    t[0x19] = t[0x1F] = downArrow;
    t[0x1A] = t[0x10] = rightArrow;
    t[0x1B] = t[0x11] = leftArrow;
    t[0xF8] = degree;
    t[0xF1] = plusMinus;
    t[0xF3] = lessEqual;
    t[0xF2] = greaterEqual;
    t[0xE3] = pi;
    t[0x9C] = sterling;
    return t;
}();

// 0x00-0x1F, 0x7F and 0x80-0xFF by the look of their glyphs.
constexpr char controls[] = " OOvd+s*oooMFdd*><|!PS_|^v><L-^v";
constexpr char upper[] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>"
    "###|++++++|+++++++++-++++++++=+++++++++++++#####"
    "aBGpSsutFTOd8fen=+><()/~o..vn2# ";

static_assert(sizeof controls == 33 && sizeof upper == 129);

}  // namespace

char lineDrawingLetter(std::uint8_t b) { return lineDrawing[b]; }

char asciiStandIn(std::uint8_t b) {
    if (b < 0x20) return controls[b];
    if (b == 0x7F) return '^';
    if (b >= 0x80) return upper[b - 0x80];
    return static_cast<char>(b);
}

}  // namespace sysop_terminal
