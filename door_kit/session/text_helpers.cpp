#include "door_kit/session/text_helpers.h"

#include "door_kit/session/door_session.h"
#include "pc/bios.h"
#include "pc/dos_files.h"

namespace session {
namespace {

void setCursorShape(std::uint8_t start, std::uint8_t end) {
    pc::Registers r;
    r.ax = 0x0100;
    r.cx = static_cast<std::uint16_t>(start << 8 | end);
    pc::int10(r);
}

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

}  // namespace

std::string upperText(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool fileExists(std::string_view name) { return pc::fileExists(name); }

std::string numberText(std::int32_t value) { return std::to_string(value); }

std::int32_t textNumber(std::string_view text) {
    auto& err = door().convError;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= text.size()) {
        err = static_cast<std::int16_t>(i + 1);
        return 0;
    }
    std::int64_t value = 0;
    const std::int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
    for (; i < text.size(); ++i) {
        int d = digitValue(text[i], base);
        value = value * base + d;
        if (d < 0 || value > limit) {
            err = static_cast<std::int16_t>(i + 1);
            return 0;
        }
    }
    err = 0;
    return static_cast<std::int32_t>(negative ? -value : value);
}

void cursorHide() { setCursorShape(0x20, 0); }
void cursorShow() { setCursorShape(6, 7); }

}  // namespace session
