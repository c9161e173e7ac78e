#include "pc/dos_number.h"

namespace pc {
namespace {

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

}  // namespace

DosNumber parseDosNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= text.size()) return {0, i + 1};
    std::int64_t value = 0;
    const std::int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    for (; i < text.size(); ++i) {
        int d = digitValue(text[i], base);
        value = value * base + d;
        if (d < 0 || value > limit) return {0, i + 1};
    }
    return {static_cast<std::int32_t>(negative ? -value : value), 0};
}

}  // namespace pc
