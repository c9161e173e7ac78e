// Lines the door makes, shown a screenful of the caller's screen at a time:
// a line that would not fit on the caller's screen above its last row with
// the lines written since the last prompt waits for the pager's prompt,
// "(More)...Space or Enter: more, N: stop: ", on which N stops the rest.
//
//     auto pager = terminal::startPager();
//     for (const auto& score : scores)
//         if (!terminal::pageLine(pager, scoreLine(score))) break;
#pragma once
#include <cstdint>
#include <string_view>

namespace terminal {

// Rows of a caller's screen when the door knows no better.
constexpr int callerRowsAssumed = 24;

struct Pager {
    int callerRows = callerRowsAssumed;
    int startRow = 0;              // where the screenful began
    std::uint32_t startShifts = 0;  // the window's scrolls then
    bool stopped = false;           // the caller said N
};

// A pager whose first screenful starts at the cursor's row, for a caller's
// screen of `callerRows` rows (2 or more).
Pager startPager(int callerRows = callerRowsAssumed);

// Writes `line` (colour codes and all; it may wrap) and a line end, after
// the prompt when the screenful is full; a lost carrier ends the door
// between two lines. False, with nothing written, once the caller has
// stopped at the prompt.
bool pageLine(Pager& pager, std::string_view line);

}  // namespace terminal
