#include "tools/door_web/browser_keys.h"

#include <string>

#include "pc/cp437.h"
#include "sysop_terminal/key_translation.h"

namespace door_web {
namespace {

constexpr int scanF1 = 59, scanShiftF1 = 84, scanCtrlF1 = 94, scanAltF1 = 104;
constexpr std::uint16_t keyEnter = 0x1C0D, keyBackspace = 0x0E08, keyTab = 0x0F09, keyEsc = 0x011B;

std::uint16_t scanKey(int scan) { return static_cast<std::uint16_t>(scan << 8); }

struct Named {
    std::string_view name;
    int scan;
};
constexpr Named cursorKeys[] = {{"ArrowUp", 72}, {"ArrowDown", 80}, {"ArrowLeft", 75}, {"ArrowRight", 77},
                                {"Home", 71},    {"End", 79},       {"PageUp", 73},    {"PageDown", 81}};

// The one code point of `key`, or -1 when it is a key name or not UTF-8.
long singleCodePoint(std::string_view key) {
    if (key.empty()) return -1;
    auto b = static_cast<unsigned char>(key[0]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || key.size() != len) return -1;
    long code = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        auto c = static_cast<unsigned char>(key[i]);
        if ((c >> 6) != 2) return -1;
        code = code << 6 | (c & 0x3F);
    }
    return code;
}

}  // namespace

std::optional<std::uint16_t> biosKeyOf(std::string_view key, Modifiers mods) {
    if (key.size() >= 2 && key[0] == 'F' && key.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        int n = std::stoi(std::string(key.substr(1)));
        if (n < 1 || n > 10) return std::nullopt;
        int first = mods.alt ? scanAltF1 : mods.ctrl ? scanCtrlF1 : mods.shift ? scanShiftF1 : scanF1;
        return scanKey(first + n - 1);
    }
    for (auto& k : cursorKeys)
        if (key == k.name) return scanKey(k.scan);
    if (key == "Enter") return keyEnter;
    if (key == "Backspace") return keyBackspace;
    if (key == "Tab") return keyTab;
    if (key == "Escape") return keyEsc;
    long code = singleCodePoint(key);
    if (code < 0) return std::nullopt;
    char lower = code >= 'A' && code <= 'Z' ? static_cast<char>(code + 32) : static_cast<char>(code < 0x80 ? code : 0);
    if (mods.alt) {
        if (int scan = sysop_terminal::letterScan(lower)) return scanKey(scan);
        return std::nullopt;
    }
    if (mods.ctrl) {
        if (lower >= 'a' && lower <= 'z') return static_cast<std::uint16_t>(lower - 'a' + 1);
        return std::nullopt;
    }
    if (code < 0x80) return static_cast<std::uint16_t>(code);
    int b = pc::cp437Upper(static_cast<char32_t>(code));
    if (b >= 0) return static_cast<std::uint16_t>(b);
    return std::nullopt;
}

}  // namespace door_web
