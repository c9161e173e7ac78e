// The door kit's one session: the node, both of the BBS's records, the capture file,
// the caller's terminal mode, the port, the clock stamps, the kit's shadow
// cursor and the flags of the input poll.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"
#include "door_kit/session/records.h"
#include "pc/dos_files.h"
#include "serial/port_record.h"

namespace session {

struct DoorSession {
    std::uint8_t nodeNumber = 0;
    CountedString<80> bbsPath;
    NodeConfigRecord config;
    DoorUserRecord user;
    pc::TextFile captureFile;
    CountedString<3> termMode;
    std::uint8_t portIndex = 0;
    serial::PortHandle portHandle = nullptr;
    std::uint16_t portResult = 0;
    std::int32_t sessionStartTick = 0;
    std::int32_t statusTick = 0;
    std::int32_t lastKeyTick = 0;
    std::int32_t elapsedSeconds = 0;
    // The session clock's count of the midnights it has seen pass, and the
    // BIOS count it last read (-1: none yet).
    std::int32_t midnightsSeen = 0;
    std::int32_t lastTickSeen = -1;
    std::uint8_t windowBottom = 0;
    std::uint8_t cursorX = 0, cursorY = 0;  // 1-based absolute screen position
    bool warnedTwoMinutes = false;
    bool sysopKeyUsed = false;
    bool chatActive = false;
    bool lastKeyLocal = false;
    bool keyUp = false, keyDown = false, keyLeft = false, keyRight = false, keyHome = false, keyEnd = false;
    std::int16_t convError = 0;
    bool shutdownStarted = false;
};

// The one session of the door.
DoorSession& door();
// The session as before start-up, for tests.
void resetDoorSession();

// True while the caller gets ANSI sequences (termMode "ANS").
inline bool ansiMode() { return door().termMode == CountedString<3>("ANS"); }

}  // namespace session
