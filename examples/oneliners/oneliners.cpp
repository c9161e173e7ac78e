#include "oneliners.h"

#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/session/shared_file.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/terminal/caller_text.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/line_input.h"
#include "door_kit/terminal/questions.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "wall.h"

namespace oneliners {
namespace {

struct Settings {
    Text wallFile;
    Text heading;
    std::int32_t lockWaitTicks = 0;
};

Settings readSettings() {
    Settings s;
    pc::TextFile f;
    pc::openText(f, settingsFile);
    s.wallFile = pc::readLine(f, 255);
    s.heading = pc::readLine(f, 255);
    // Seconds to BIOS ticks, 18.2 a second.
    s.lockWaitTicks = pc::readInteger(f) * 182 / 10;
    pc::closeText(f);
    return s;
}

WallLine callersLine(const Text& what) {
    auto& d = session::door();
    auto date = pc::getDate();
    auto time = pc::getTime();
    WallLine line;
    line.who = d.user.callerHandle;
    line.node = d.nodeNumber;
    line.year = static_cast<std::uint16_t>(date.year);
    line.month = static_cast<std::uint8_t>(date.month);
    line.day = static_cast<std::uint8_t>(date.day);
    line.hour = static_cast<std::uint8_t>(time.hour);
    line.minute = static_cast<std::uint8_t>(time.minute);
    line.what = what;
    return line;
}

}  // namespace

void runOneliners() {
    session::doorStart();
    if (!session::fileExists(settingsFile)) session::doorFileMissing(settingsFile);
    auto settings = readSettings();
    session::SharedFile wall;
    session::openSharedFile(wall, settings.wallFile.view(), wallRecordSize);
    showWall(wall, settings.heading);

    terminal::writeLine("");
    if (terminal::askYesNo("@X0EAdd a line to the wall? @X0F[y/N]@X07 ", false)) {
        terminal::writeLine("@X0EYour line, up to 60 characters:");
        auto what = terminal::lineInput("@X0F> @X07", longestLine);
        // A line of colour codes alone would show nothing on the wall.
        if (terminal::callerTextLength(what) == 0) {
            terminal::writeLine("Nothing added.");
        } else {
            auto record = encodeLine(callersLine(what));
            bool added = session::appendSharedRecord(wall, record.data(), settings.lockWaitTicks);
            showWall(wall, settings.heading);
            if (!added)
                terminal::writeLine(wall.diskFull ? "\r\n@X0CThe wall's disk is full: your line was not added.@X07"
                                                  : "\r\n@X0CThe wall is busy on another node: your line was not added.@X07");
        }
    }
    session::closeSharedFile(wall);
    session::doorFinish();
}

}  // namespace oneliners
