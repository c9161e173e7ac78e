#include "pc/lines/charset_filter.h"

#include "pc/cp437.h"

namespace pc {

void cp437ToUtf8(std::uint8_t ch, std::string& out) {
    if (ch < 0x80)
        out += static_cast<char>(ch);
    else
        appendUtf8(out, cp437Glyph(ch));
}

int Utf8Decoder::feed(std::uint8_t b) {
    if (pending_ > 0 && (b & 0xC0) == 0x80) {
        code_ = code_ << 6 | (b & 0x3F);
        if (--pending_ > 0) return -1;
        int byte = cp437Upper(code_);
        return byte >= 0 ? byte : '?';
    }
    // A sequence cut short is noise and is dropped; this byte starts afresh.
    pending_ = 0;
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) {
        code_ = b & 0x1F;
        pending_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
        code_ = b & 0x0F;
        pending_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
        code_ = b & 0x07;
        pending_ = 3;
    } else {
        return '?';
    }
    return -1;
}

}  // namespace pc
