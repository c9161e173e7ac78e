// The framed protocol between a door serving its local screen on a Unix
// socket and door-view.
//
// Every frame is: type (1 byte), payload length (2 bytes, little-endian),
// payload. Version 1.
//
// door -> viewer
//   'H' hello   version (1), role (1): 1 holds the keyboard, 0 watches
//   'R' role    role (1), when it changes (the keyboard's holder left)
//   'S' screen  rows (1), cursor row (1), cursor column (1), cursor hidden (1),
//               then rows x 80 cells of character and attribute (2 bytes each).
//               Always the latest screen: a viewer that reads slowly misses
//               the screens in between.
//   'E' end     text: how the door ended, as the end line for the host's log
//               says it ("normal", "carrier lost", "run-time error 5", ...);
//               empty when not known
//   'N' refused why (text): the viewer's user may not view this door; the
//               door closes the connection after it
//   'W' waiting text: the line the node waits on for its caller, while it
//               waits (after the hello when it already does); empty when the
//               caller has come
//   'O' holder  text: who holds the keyboard ("process 1234 of root"), to
//               each viewer that watches, after its hello and when the
//               holder changes
// viewer -> door
//   'K' key     a BIOS key code (2 bytes, little-endian): the character in
//               the low byte, or 0 and the scan code in the high byte
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "frontend/screen_renderer.h"

namespace frontend {

constexpr std::uint8_t viewProtocolVersion = 1;

struct Frame {
    char type;
    std::string payload;
};

std::string encodeFrame(char type, const std::string& payload);
std::string screenFrame(const ScreenImage& image);
// Takes one whole frame off the front of `buffer`, if one is there.
std::optional<Frame> takeFrame(std::string& buffer);
std::optional<ScreenImage> decodeScreen(const std::string& payload);

}  // namespace frontend
