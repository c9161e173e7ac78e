#include "pc/host_number.h"

#include <climits>

namespace pc {

std::optional<LeadingDecimal> leadingDecimal(std::string_view text, long long lo, long long hi) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t digits = i;
    // Gathered as a negative number, which reaches one further than a positive one.
    long long value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int d = text[i] - '0';
        if (value < (LLONG_MIN + d) / 10) overflow = true;
        if (!overflow) value = value * 10 - d;
    }
    if (i == digits || overflow) return std::nullopt;
    if (!negative) {
        if (value == LLONG_MIN) return std::nullopt;
        value = -value;
    }
    if (value < lo || value > hi) return std::nullopt;
    return LeadingDecimal{value, i};
}

std::optional<long long> decimalIn(std::string_view text, long long lo, long long hi) {
    auto n = leadingDecimal(text, lo, hi);
    if (!n || n->length != text.size()) return std::nullopt;
    return n->value;
}

}  // namespace pc
