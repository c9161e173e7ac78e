// The wall's file, which every node reads and adds to at once: one 128-byte
// record a line, oldest first, little-endian.
//
//   offset  size  field
//        0    31  who: the caller's handle (a length byte and 30 characters)
//       31     1  node
//       32     2  year
//       34     4  month, day, hour, minute (a byte each)
//       38    61  what: the line (a length byte and 60 characters)
//       99    29  zero
#pragma once
#include <array>
#include <cstdint>

#include "door_kit/session/counted_string.h"
#include "door_kit/session/shared_file.h"

namespace oneliners {

constexpr std::uint16_t wallRecordSize = 128;
constexpr std::uint8_t longestLine = 60;
constexpr std::int32_t linesShown = 10;

struct WallLine {
    CountedString<30> who;
    std::uint8_t node = 0;
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0;
    CountedString<longestLine> what;
};

std::array<std::uint8_t, wallRecordSize> encodeLine(const WallLine& line);
WallLine decodeLine(const std::uint8_t* record);

// Clears the screen and shows the heading and the last ten lines of the wall.
void showWall(session::SharedFile& wall, const Text& heading);

}  // namespace oneliners
