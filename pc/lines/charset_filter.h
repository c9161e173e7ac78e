// A caller whose terminal speaks UTF-8: code page 437 leaves as UTF-8, and
// UTF-8 keys arrive as code page 437 (ASCII unchanged, anything without a
// code page 437 byte as "?").
#pragma once
#include <cstdint>
#include <string>

#include "pc/utf8.h"

namespace pc {

void cp437ToUtf8(std::uint8_t ch, std::string& out);

class Utf8Decoder {
public:
    // Feeds one byte; returns the code page 437 byte when a character is complete, or -1.
    int feed(std::uint8_t byte);

private:
    Utf8Reader reader_;
};

}  // namespace pc
