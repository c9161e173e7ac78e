// The direct video writer: text stored straight into screen memory at
// absolute 1-based rows and columns, timed to the retrace on a CGA.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace sysop {

struct VideoState {
    std::uint8_t videoMode = 0;
    std::uint16_t videoSegment = 0;
    std::uint8_t videoAdapterClass = 0;  // 0 mono, 1 CGA, 2 EGA, 3 MCGA, 4 VGA
    bool videoSnowCheck = false;
    std::uint16_t videoColumns = 0;
    std::uint16_t videoRows = 0;
};

const VideoState& videoState();

void videoInit();
std::uint8_t videoGetMode();

void videoWriteAttr(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// One character, as videoWriteAttr with a text of one (the writer's path for
// every character it draws).
void videoWriteCell(char c, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
void videoWriteChars(const Text& text, std::uint8_t row, std::uint8_t column);
void videoFillAttr(std::uint16_t count, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// Cell copies; the retrace wait comes before each read (from the screen) or
// before each store (to the screen).
void videoMoveFromScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count);
void videoMoveToScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count);

// Address of the cell at 1-based (row, column) in screen memory.
std::uint16_t* videoCell(std::uint8_t row, std::uint8_t column);

void resetVideo();

}  // namespace sysop
