#include "pc/lines/charset_filter.h"

#include "pc/cp437.h"
#include "pc/utf8.h"

namespace pc {

void cp437ToUtf8(std::uint8_t ch, std::string& out) {
    if (ch < 0x80)
        out += static_cast<char>(ch);
    else
        appendUtf8(out, cp437Glyph(ch));
}

int Utf8Decoder::feed(std::uint8_t b) {
    auto step = reader_.feed(b);
    // A sequence cut short is noise and is dropped; this byte starts afresh.
    if (step == Utf8Reader::cutShort) step = reader_.feed(b);
    switch (step) {
    case Utf8Reader::complete: {
        auto code = reader_.code();
        if (code < 0x80) return static_cast<int>(code);
        int byte = cp437Upper(code);
        return byte >= 0 ? byte : '?';
    }
    case Utf8Reader::incomplete: return -1;
    default: return '?';
    }
}

}  // namespace pc
