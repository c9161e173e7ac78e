// How a code page 437 cell is drawn where the terminal's locale cannot show
// its glyph: the terminal's line-drawing character (which ncurses itself
// replaces by a plain character on a terminal that has none), or else an
// ASCII stand-in. Either way one column, so every cell keeps its place.
#pragma once
#include <cstdint>

namespace sysop_terminal {

// The line-drawing character (the letter ncurses' ACS table knows it by) for
// a box, block or symbol byte, or 0.
char lineDrawingLetter(std::uint8_t cp437);
// A printable ASCII character that stands in for the byte's glyph.
char asciiStandIn(std::uint8_t cp437);

}  // namespace sysop_terminal
