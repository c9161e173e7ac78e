// The colour-code writer: texts with in-band "@X" colour codes go to the
// caller as ANSI sequences (or plain text), to the capture file exactly as
// sent, and to the local screen at the kit's shadow cursor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Visible characters written by the most recent writeText.
std::uint8_t writtenCount();

// Where the writer's scan goes on after the item at position i: a colour
// code, a word token or one character. A text cut at such a place is written
// exactly as the whole text would be.
std::size_t scanItemEnd(std::string_view text, std::size_t i);

// Sends `text` to the caller byte for byte (and to the capture file); nothing local.
void sendRaw(const Text& text);
// Sends `text` and draws it on the local screen, with no colour codes or words read.
void putPlain(const Text& text);
// Writes `text` to both screens, its colour codes as ANSI sequences (or
// dropped for an ASCII caller), "@CLS@" clearing the screen, Ctrl-A pausing.
void writeText(const Text& text);
// writeText of the text and a line end.
void writeLine(const Text& text);
// Exactly `width` characters (at most 50): blanks, then the text.
Text padLeft(const Text& text, std::int8_t width);
// Exactly `width` characters (at most 50): the text, then blanks.
Text padRight(const Text& text, std::int8_t width);
// Puts the local cursor at the absolute, 1-based (column, row).
void cursorMoveTo(std::uint8_t column, std::uint8_t row);

// The writer's start state, for tests.
void resetColourWriter();

}  // namespace terminal
