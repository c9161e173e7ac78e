#include "status_door/status_door.h"

#include <array>

#include "console/console.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/session/node_files.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/direct_video.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/host_status.h"
#include "pc/program_end.h"
#include "serial/serial_driver.h"
#include "status_door/settings.h"
#include "status_door/status_screen.h"

namespace statusdoor {

void showFileNotFound(const std::string& name) {
    console::clrscr();
    console::write(session::bannerLine);
    console::writeLineEnd();
    console::write(std::string(75, '-'));
    console::writeLineEnd();
    pc::noteLocalMessage("\xFE File Not Found: " + name);
    console::write("\xFE File Not Found: " + name);
    console::writeLineEnd();
}

void runStatusDoor() {
    console::init();
    sysop::videoInit();
    serial::initSerialDriver();
    session::doorKitInit();

    // False after a file of the door's own was not found.
    bool drawn = [&] {
        auto notFound = [](const std::string& name) {
            showFileNotFound(name);
            return false;
        };
        if (!session::fileExists("ZAL-STAT.INI")) return notFound("ZAL-STAT.INI");
        readSettings("ZAL-STAT.INI");
        auto& s = settings();
        if (!session::fileExists(s.wisdomFilePath.view())) return notFound(s.wisdomFilePath.str());
        chooseWisdomLine();
        auto dropName = s.dropFilePath.str() + "\\" + session::callerRecordName(pc::paramStr(1));
        if (!session::fileExists(dropName)) return notFound(dropName);
        std::array<std::uint8_t, session::userRecordSize> bytes{};
        pc::readRecord(dropName, pc::openReadWrite, bytes.data(), bytes.size());
        s.statusRecord = session::decodeUser(bytes.data());
        drawStatusScreen();
        return true;
    }();

    pc::noteDoorEnd(drawn ? pc::DoorEnd::normal : pc::DoorEnd::fileMissing);
    session::doorShutdown();
    pc::endProgram(drawn ? 0 : session::exitFileMissing);
}

}  // namespace statusdoor
