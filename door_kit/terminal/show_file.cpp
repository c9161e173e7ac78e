#include "door_kit/terminal/show_file.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/dos_handles.h"
#include "pc/host_status.h"
#include "pc/program_end.h"

namespace terminal {
namespace {

using session::door;

constexpr char endOfText = 0x1A;
constexpr std::uint16_t chunkSize = 512;

// Rows the text has moved down since `startRow`: the cursor's own moves and
// the window's scrolls.
struct RowCount {
    int startRow;
    std::uint32_t startShifts;
    int moved() const {
        return door().cursorY - startRow + static_cast<int>(console::windowShifts() - startShifts);
    }
};

RowCount countFromHere() { return {door().cursorY, console::windowShifts()}; }

// Rows of the door window: the prompt takes the last, the rest show text.
int pageRows() { return door().windowBottom - (door().user.statusLineOn ? 2 : 0); }

// Writes what is pending in texts of at most 255 characters, each cut
// between two items of the colour-code writer: all of it once its line has
// ended, before that only the items that what is still to come cannot change.
void writePending(std::string& pending, ShowAs as, bool lineEnded) {
    while (!pending.empty()) {
        std::size_t cut = 0;
        if (as == ShowAs::unchanged) {
            cut = std::min<std::size_t>(pending.size(), lineEnded ? Text::capacity : 0);
            if (pending.size() >= Text::capacity) cut = Text::capacity;
        } else {
            for (std::size_t next; cut < pending.size(); cut = next) {
                next = scanItemEnd(pending, cut);
                if (next > Text::capacity || (next == pending.size() && !lineEnded)) break;
            }
            // A single word longer than a text is cut where a text ends.
            if (cut == 0 && pending.size() >= Text::capacity) cut = Text::capacity;
        }
        if (cut == 0) return;
        Text piece(std::string_view(pending).substr(0, cut));
        if (as == ShowAs::colourCodes)
            writeText(piece);
        else
            writeAnsi(piece);
        pending.erase(0, cut);
        if (!lineEnded && pending.size() < Text::capacity) return;
    }
}

}  // namespace

FileShown showFile(std::string_view dosPath, ShowAs as) {
    pc::DosHandle handle = 0;
    int err = pc::dosOpen(dosPath, 0, handle);
    if (err == pc::dosErrFileNotFound || err == pc::dosErrPathNotFound) return FileShown::missing;
    if (err != 0) {
        pc::noteFileFailure(pc::dosLastFailure());
        pc::runtimeError(pc::errAccessDenied);
    }
    auto rows = countFromHere();
    std::string pending;
    char chunk[chunkSize];
    auto result = FileShown::whole;
    for (bool more = true; more && result == FileShown::whole;) {
        std::uint16_t got = 0;
        if (pc::dosRead(handle, chunk, chunkSize, got) != 0) {
            pc::noteFileFailure(pc::dosLastFailure());
            pc::runtimeError(pc::errDiskRead);
        }
        more = got == chunkSize;
        for (std::uint16_t i = 0; i < got && result == FileShown::whole; ++i) {
            if (chunk[i] == endOfText) {
                more = false;
                break;
            }
            pending += chunk[i];
            if (chunk[i] != '\n') {
                if (pending.size() >= Text::capacity) writePending(pending, as, false);
                continue;
            }
            writePending(pending, as, true);
            sysop::carrierCheck();
            if (rows.moved() >= pageRows() - 1) {
                if (!pauseOrStop()) result = FileShown::stopped;
                rows = countFromHere();
            }
        }
    }
    if (result == FileShown::whole) writePending(pending, as, true);
    pc::dosClose(handle);
    return result;
}

}  // namespace terminal
