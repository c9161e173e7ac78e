/*
 * Turns code points into UTF-8 and back. appendUtf8 picks the sequence length from the size of the
 * value. In the other direction feed is a small state machine: a lead byte sets how many bytes
 * follow and where the next must lie, and those bytes shift six bits apiece into code_. decodeUtf8
 * runs a fresh reader until the first sequence ends or breaks.
 */
#include "pc/utf8.h"

namespace pc {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For 0xE9 the high bits are 3 and the low six are 0x29, which gives C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Utf8Reader::Step Utf8Reader::feed(std::uint8_t b) {
    if (pending_ > 0) {
        if (b < low_ || b > high_) {
            // With nothing pending, the caller can feed the same byte again as a possible lead.
            pending_ = 0;
            return cutShort;
        }
        code_ = code_ << 6 | (b & 0x3F);
        // The narrowed range holds for the second byte alone; later ones may be 80 to BF.
        low_ = 0x80;
        high_ = 0xBF;
        return --pending_ > 0 ? incomplete : complete;
    }
    if (b < 0x80) {
        code_ = b;
        return complete;
    }
    // The lead bytes and where the byte after each must lie (RFC 3629's table).
    struct Lead {
        std::uint8_t first, last;
        int following;
        std::uint8_t low, high;
    };
    static constexpr Lead leads[] = {{0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
                                     {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
                                     {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F}};
    for (const auto& l : leads)
        if (b >= l.first && b <= l.last) {
            pending_ = l.following;
            low_ = l.low;
            high_ = l.high;
            // The mask is 0x1F, 0x0F or 0x07 for one, two or three following bytes. E2 82 AC
            // builds up as 2, 0x82, 0x20AC.
            code_ = b & (0x3F >> l.following);
            return incomplete;
        }
    return invalid;
}

std::optional<Utf8Char> decodeUtf8(std::string_view text) {
    Utf8Reader r;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto step = r.feed(static_cast<std::uint8_t>(text[i]));
        if (step == Utf8Reader::complete) return Utf8Char{r.code(), i + 1};
        if (step != Utf8Reader::incomplete) return std::nullopt;
    }
    // The text was empty or ended inside a sequence.
    return std::nullopt;
}

}  // namespace pc
