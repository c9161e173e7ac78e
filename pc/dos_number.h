// A number as DOS programs read one from a text: blanks before it, a sign,
// then decimal digits or "$" and hexadecimal digits, and nothing after;
// 32-bit signed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

struct DosNumber {
    std::int32_t value = 0;  // 0 when the text is no number
    // 0, or the 1-based place of the first character that stops the text
    // being a number (one past its end when it ends too soon).
    std::size_t errorAt = 0;
};

DosNumber parseDosNumber(std::string_view text);

}  // namespace pc
