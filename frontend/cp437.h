// Code page 437 as the PC's screen shows it, in Unicode.
#pragma once
#include <cstdint>
#include <string>

namespace frontend {

// The glyph of a screen byte: controls as their screen glyphs, 0 as a blank.
char32_t cp437Glyph(std::uint8_t byte);
void appendUtf8(std::string& out, char32_t code);

}  // namespace frontend
