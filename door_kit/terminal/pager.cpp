#include "door_kit/terminal/pager.h"

#include <algorithm>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/pause_prompt.h"

namespace terminal {
namespace {

using session::door;

constexpr std::string_view pagerPrompt = "@X02(@X06More@X02)@X01...@X02Space or Enter: more, N: stop@X06:@X07 ";

void startScreenful(Pager& p) {
    p.startRow = door().cursorY;
    p.startShifts = console::windowShifts();
}

// Rows the lines have moved down since the screenful began: the cursor's
// own moves and the window's scrolls.
int rowsMoved(const Pager& p) {
    return door().cursorY - p.startRow + static_cast<int>(console::windowShifts() - p.startShifts);
}

// Rows a line and its line end take from column 1: the writer wraps after
// the 80th character.
int rowsOf(std::string_view line) { return static_cast<int>(shownLength(line) / 80) + 1; }

}  // namespace

Pager startPager(int callerRows) {
    Pager p;
    p.callerRows = std::max(callerRows, 2);
    startScreenful(p);
    return p;
}

bool pageLine(Pager& pager, std::string_view line) {
    if (pager.stopped) return false;
    auto moved = rowsMoved(pager);
    if (moved > 0 && moved + rowsOf(line) > pager.callerRows - 1) {
        if (!pauseOrStop(pagerPrompt)) {
            pager.stopped = true;
            return false;
        }
        startScreenful(pager);
    }
    writeLine(line);
    sysop::carrierCheck();
    return true;
}

}  // namespace terminal
