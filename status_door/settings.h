// The status door's settings file ZAL-STAT.INI and its wisdom line.
#pragma once
#include <array>

#include "door_kit/session/counted_string.h"
#include "door_kit/session/records.h"

namespace statusdoor {

struct Settings {
    CountedString<255> dropFilePath;
    CountedString<255> wisdomFilePath;
    CountedString<8> frameColour, labelColour, textColour, numberColour;
    std::array<CountedString<3>, 5> accessCode;
    std::array<CountedString<15>, 5> accessName;
    CountedString<255> wisdomLine;
    session::DoorUserRecord statusRecord;
};

Settings& settings();

// The 16 lines of an existing settings file; the colours get their "@X0F".
void readSettings(const char* fileName);
// One line picked at random from an existing wisdom file.
void chooseWisdomLine();

}  // namespace statusdoor
