// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF. The one reader of it for the caller's keys, the drop files'
// texts, the browser's keys and the wall's JSON.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

void appendUtf8(std::string& out, char32_t code);

// Reads code points a byte at a time.
class Utf8Reader {
public:
    enum Step {
        incomplete,  // the sequence goes on
        complete,    // code() is the code point
        invalid,     // the byte starts no sequence
        cutShort,    // the byte does not continue the sequence under way: the sequence is dropped, the byte not taken
    };
    Step feed(std::uint8_t byte);
    char32_t code() const { return code_; }

private:
    char32_t code_ = 0;
    int pending_ = 0;
    std::uint8_t low_ = 0x80, high_ = 0xBF;  // where the next byte must lie
};

struct Utf8Char {
    char32_t code;
    std::size_t length;  // bytes
};
// The code point `text` starts with, or none when it does not start with one.
std::optional<Utf8Char> decodeUtf8(std::string_view text);

}  // namespace pc
