// The direct video writer: text stored straight into screen memory at
// absolute 1-based rows and columns, timed to the retrace on a CGA.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace sysop {

// What the adapter probe finds.
enum VideoAdapter : std::uint8_t { adapterMonochrome, adapterCga, adapterEga, adapterMcga, adapterVga };

struct VideoState {
    std::uint8_t videoMode = 0;
    std::uint16_t videoSegment = 0;
    VideoAdapter videoAdapterClass = adapterMonochrome;
    bool videoSnowCheck = false;
    std::uint16_t videoColumns = 0;
    std::uint16_t videoRows = 0;
};

// The adapter, mode and screen size videoInit found.
const VideoState& videoState();

// Finds the adapter and the text mode through the video BIOS.
void videoInit();
// The current video mode, from the BIOS.
std::uint8_t videoGetMode();

// Writes `text` at (row, column) in `attribute`, moving no cursor.
void videoWriteAttr(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// One character, as videoWriteAttr with a text of one (the writer's path for
// every character it draws).
void videoWriteCell(char c, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// Writes the characters of `text` at (row, column), keeping the attributes there.
void videoWriteChars(const Text& text, std::uint8_t row, std::uint8_t column);
// Sets the attribute of `count` cells from (row, column), keeping their characters.
void videoFillAttr(std::uint16_t count, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// Cell copies; the retrace wait comes before each read (from the screen) or
// before each store (to the screen).
void videoMoveFromScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count);
void videoMoveToScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count);

// Address of the cell at 1-based (row, column) in screen memory.
std::uint16_t* videoCell(std::uint8_t row, std::uint8_t column);

// The start state, for tests.
void resetVideo();

}  // namespace sysop
