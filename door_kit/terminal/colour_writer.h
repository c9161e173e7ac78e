// The colour-code writer: texts with in-band "@X" colour codes go to the
// caller as ANSI sequences (or plain text), to the capture file exactly as
// sent, and to the local screen at the kit's shadow cursor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Background digit of the last background sequence sent; NUL at start.
char lastBackground();
// Visible characters written by the most recent writeText.
std::uint8_t writtenCount();

// Where the writer's scan goes on after the item at position i: a colour
// code, a word token or one character. A text cut at such a place is written
// exactly as the whole text would be.
std::size_t scanItemEnd(std::string_view text, std::size_t i);

void sendRaw(const Text& text);
void putPlain(const Text& text);
void writeText(const Text& text);
void writeLine(const Text& text);
Text padLeft(const Text& text, std::int8_t width);
Text padRight(const Text& text, std::int8_t width);
void cursorMoveTo(std::uint8_t column, std::uint8_t row);

void resetColourWriter();

}  // namespace terminal
