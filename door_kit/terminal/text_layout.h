// The door's own texts laid out on the 80-column screen: a centred title and
// a box, measured as the writer shows them (colour codes take no room).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// Writes `text` (colour codes and all) centred on its row, then a line end;
// a text of 80 shown characters or more starts at column 1.
void writeCentred(std::string_view text);

// The widest text a box holds: 76 shown characters, between "│ " and " │".
constexpr std::size_t widestBoxLine = 76;

// Writes a box of single lines (code page 437) in `frameColour` around
// `lines`, one line a row, as wide as the widest line; each line keeps its
// own colour codes. A line wider than 76 shown characters is cut there.
// `centred`: the box stands in the middle of the row, else at column 1.
void writeBox(const std::vector<std::string>& lines, std::string_view frameColour = "@X07", bool centred = false);

// The first `width` shown characters of `text`, its colour codes kept.
std::string cutShown(std::string_view text, std::size_t width);

}  // namespace terminal
