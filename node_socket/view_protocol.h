// The framed protocol between a door serving its local screen on a Unix
// socket and its viewers (door-view, door-web).
//
// Every frame is: type (1 byte), payload length (2 bytes, little-endian),
// payload. Version 1.
//
// One viewer at most holds the keyboard; the others watch. A viewer that
// comes when nobody holds it takes it. Every viewer wants the keyboard until
// it lets go ('L'), and again once it asks ('A'). When the holder leaves or
// lets go, the keyboard passes to the first viewer, in the order they came,
// that wants it, or to nobody; a viewer that asks while nobody holds it takes
// it, and one that asks while another holds it gets it when that one is done.
//
// door -> viewer
//   'H' hello   version (1), role (1): 1 holds the keyboard, 0 watches
//   'R' role    role (1), when it changes and in answer to 'L' and 'A'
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
//               each viewer that watches, after its hello, when the holder
//               changes and when it lets go itself; empty when nobody holds
//               the keyboard
//   'T' status  shown (1): 1 when the screens that follow hold the sysop
//               status line in rows 1 and 2, 0 when those rows are the
//               door's window or blank (a caller may have typed there);
//               after the hello and whenever it changes
// viewer -> door
//   'K' key     a BIOS key code (2 bytes, little-endian): the character in
//               the low byte, or 0 and the scan code in the high byte;
//               taken only from the viewer that holds the keyboard
//   'L' let go  (no payload): the viewer watches and no longer wants the
//               keyboard
//   'A' ask     (no payload): the viewer wants the keyboard, and holds it at
//               once when nobody does
// A door made before 'L' and 'A' passes over them: its viewers keep the
// keyboard as they came.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node_socket/screen_image.h"

namespace node_socket {

constexpr std::uint8_t viewProtocolVersion = 1;

// The frame types, as the letters above.
enum class FrameType : char {
    hello = 'H',
    role = 'R',
    screen = 'S',
    end = 'E',
    refused = 'N',
    waiting = 'W',
    holder = 'O',
    status = 'T',
    key = 'K',
    letGo = 'L',
    ask = 'A',
};

constexpr std::size_t frameHeader = 3;

struct Frame {
    FrameType type;
    std::string payload;
};
// A frame read where it lies.
struct FrameView {
    FrameType type;
    std::string_view payload;
    std::size_t size() const { return frameHeader + payload.size(); }
};

std::string encodeFrame(FrameType type, std::string_view payload = {});
// A role or status frame: 1 or 0.
std::string flagFrame(FrameType type, bool on);
std::string helloFrame(bool keyboard);
std::string keyFrame(std::uint16_t code);
std::string screenFrame(const ScreenImage& image);

// The frame at the front of `bytes`, when all of it is there.
std::optional<FrameView> frameAt(std::string_view bytes);
// Takes one whole frame off the front of `buffer`, if one is there.
std::optional<Frame> takeFrame(std::string& buffer);

struct Hello {
    std::uint8_t version;
    bool keyboard;
};
std::optional<Hello> decodeHello(std::string_view payload);
// A role or status frame's flag.
std::optional<bool> decodeFlag(std::string_view payload);
std::optional<std::uint16_t> decodeKey(std::string_view payload);
// Stores the screen in `image`; false, and `image` untouched, when the
// payload is not 1 to 50 rows of 80 cells.
bool decodeScreen(std::string_view payload, ScreenImage& image);

}  // namespace node_socket
