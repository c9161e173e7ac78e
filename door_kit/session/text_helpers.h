// Small helpers every part of the door uses.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace session {

// a-z to A-Z; every other byte unchanged.
std::string upperText(std::string_view text);
// True for an existing file of that DOS path.
bool fileExists(std::string_view name);
// Decimal text, "-" before a negative value.
std::string numberText(std::int32_t value);
// Decimal, or "$" and hexadecimal, after blanks and an optional sign; 0 when
// invalid, with the 1-based position of the offending character in the
// session's convError (0 when valid).
std::int32_t textNumber(std::string_view text);
// Hides the local cursor.
void cursorHide();
// Shows the local cursor as the normal underline.
void cursorShow();

}  // namespace session
