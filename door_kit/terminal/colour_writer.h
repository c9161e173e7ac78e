// The colour-code writer: texts with in-band "@X" colour codes go to the
// caller as ANSI sequences (or plain text), to the capture file exactly as
// sent, and to the local screen at the kit's shadow cursor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Visible characters written by the most recent writeText (255 for 255 or more).
std::uint8_t writtenCount();

// Where the writer's scan goes on after the item at position i: a colour
// code, a word token or one character. A text cut at such a place is written
// exactly as the whole text would be.
std::size_t scanItemEnd(std::string_view text, std::size_t i);

// The characters writeText shows for `text`, on one line: colour codes,
// "@CLS@" and Ctrl-A count nothing, another word token counts as written.
std::size_t shownLength(std::string_view text);

// The writers take a text of any length and write all of it.
//
// Sends `text` to the caller byte for byte (and to the capture file); nothing local.
void sendRaw(std::string_view text);
// Sends `text` and draws it on the local screen, with no colour codes or words read.
void putPlain(std::string_view text);
// Writes `text` to both screens, its colour codes as ANSI sequences (or
// dropped for an ASCII caller), "@CLS@" clearing the screen, Ctrl-A pausing.
void writeText(std::string_view text);
// writeText of the text and a line end.
void writeLine(std::string_view text);
// Exactly `width` characters: blanks, then the text; a longer text keeps its
// first `width`. A width above 50 gives 50 characters, below 0 none.
Text padLeft(std::string_view text, int width);
// Exactly `width` characters: the text, then blanks; a longer text keeps its
// first `width`. A width above 50 gives 50 characters, below 0 none.
Text padRight(std::string_view text, int width);
// Puts the local cursor at the absolute, 1-based (column, row).
void cursorMoveTo(std::uint8_t column, std::uint8_t row);

// The writer's start state, for tests.
void resetColourWriter();

}  // namespace terminal
