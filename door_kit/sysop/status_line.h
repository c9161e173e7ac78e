// The sysop's two-row status line on screen rows 1 and 2, written straight
// into screen memory. Never sent to the caller.
#pragma once
#include <cstdint>

#include "door_kit/session/counted_string.h"

namespace sysop {

// The parts drawStatusLine draws.
namespace statusPart {
constexpr std::uint8_t all = 1;
constexpr std::uint8_t handleAndLocation = 2;
constexpr std::uint8_t timeAndMemory = 3;
constexpr std::uint8_t blank = 4;  // both rows in the status colours
constexpr std::uint8_t flags = 5;
constexpr std::uint8_t clear = 6;  // both rows black
}  // namespace statusPart

// Draws one of the parts above on rows 1 and 2 in the node's status colours.
void drawStatusLine(std::uint8_t part);

// A notice for the sysop in place of row 2's fields while the line is
// shown: `text`, padded or cut to 80, in the page colour on the status
// background. It stays until the line is next drawn whole (F10, a chat);
// with the line off nothing is drawn.
void showStatusNotice(const Text& text);

// Writes `text` on the status line at (column, row) in the colours given.
void putStatusText(std::uint8_t column, std::uint8_t row, const Text& text, std::uint8_t fg, std::uint8_t bg);

}  // namespace sysop
