#pragma once
#include <cstddef>
#include <string_view>

namespace terminal {

// A caller's own text (a one-liner, a handle, a message kept for the
// callers after them) written as the door's texts are, with only its colour
// codes read: a caller's "@CLS@" and other words stay words, and control
// characters (a pause, line ends, ESC, DEL) are shown as blanks, so nothing
// a caller typed moves, clears, pauses or commands a later caller's screen.
// Bytes 0x80-0x9F are the code page 437 characters they are ("Ç" to "ƒ"):
// drawn as those glyphs locally, sent as those bytes to a code page 437
// caller and as those characters' UTF-8 on a UTF-8 line, never as C1
// controls.
void writeCallerText(std::string_view text);
// The characters writeCallerText shows for `text` (its colour codes take none).
std::size_t callerTextLength(std::string_view text);

}  // namespace terminal
