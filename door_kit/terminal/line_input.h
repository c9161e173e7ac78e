// Reading what the caller types: a line, echoed on both screens as it is
// typed, and one key of a given set. Both wait only through the input poll,
// so every rule of the poll holds meanwhile (carrier, time, five idle
// minutes, the sysop's hot keys, a chat).
#pragma once
#include <cstdint>
#include <string_view>

#include "door_kit/session/counted_string.h"

namespace terminal {

// Reads a line of at most `maxLength` characters from the caller or the
// sysop's keyboard, each echoed on both screens: Backspace (or Delete)
// erases the last one, Ctrl-X the whole line, a key past the limit is not
// taken, and Enter ends the line with a line end on both screens. When a
// macro, the time warning or a chat writes in the middle, the line typed so
// far is shown again on a line of its own.
Text lineInput(std::uint8_t maxLength);

// The same, with a "*" shown for each character typed (a password).
Text hiddenLineInput(std::uint8_t maxLength);

// Waits for one of `keys` (letters in either case) and returns it as the
// set spells it; Enter gives `onEnter` when that is not 0. Nothing is echoed.
char keyFromSet(std::string_view keys, char onEnter = 0);

// The same three after writing the door's `prompt` (one line, colour codes
// and all): when a macro, the time warning or a chat writes in the middle,
// the prompt is written again on a row of its own, with the line typed so
// far.
Text lineInput(std::string_view prompt, std::uint8_t maxLength);
Text hiddenLineInput(std::string_view prompt, std::uint8_t maxLength);
char promptedKey(std::string_view prompt, std::string_view keys, char onEnter = 0);

}  // namespace terminal
