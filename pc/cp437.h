// Code page 437, the PC's character set, as its screen shows it in Unicode.
#pragma once
#include <cstdint>

namespace pc {

// The glyph of a screen byte: controls as their screen glyphs, 0 as a blank.
char32_t cp437Glyph(std::uint8_t byte);
// The byte 0x80-0xFF whose glyph is `code`, or -1.
int cp437Upper(char32_t code);

}  // namespace pc
