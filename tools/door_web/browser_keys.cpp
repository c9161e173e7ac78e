#include "tools/door_web/browser_keys.h"

#include "console/scan_codes.h"
#include "pc/cp437.h"
#include "pc/host_number.h"
#include "pc/utf8.h"

namespace door_web {
namespace {

namespace scan = console::scan;

std::uint16_t scanKey(int scan) { return console::keyCode(static_cast<std::uint8_t>(scan)); }

struct Named {
    std::string_view name;
    std::uint16_t code;
};
constexpr Named namedKeys[] = {
    {"ArrowUp", console::keyCode(scan::up)},     {"ArrowDown", console::keyCode(scan::down)},
    {"ArrowLeft", console::keyCode(scan::left)}, {"ArrowRight", console::keyCode(scan::right)},
    {"Home", console::keyCode(scan::home)},      {"End", console::keyCode(scan::end)},
    {"PageUp", console::keyCode(scan::pgUp)},    {"PageDown", console::keyCode(scan::pgDn)},
    {"Enter", console::enterKey},                {"Backspace", console::backspaceKey},
    {"Tab", console::tabKey},                    {"Escape", console::escapeKey}};

// The one code point of `key`, or -1 when it is a key name or not UTF-8.
long singleCodePoint(std::string_view key) {
    auto c = pc::decodeUtf8(key);
    return c && c->length == key.size() ? static_cast<long>(c->code) : -1;
}

}  // namespace

std::optional<std::uint16_t> biosKeyOf(std::string_view key, Modifiers mods) {
    if (key.size() >= 2 && key[0] == 'F' && key.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        auto n = pc::decimalIn(key.substr(1), 1, 10);
        if (!n) return std::nullopt;
        int first = mods.alt ? scan::altF1 : mods.ctrl ? scan::ctrlF1 : mods.shift ? scan::shiftF1 : scan::f1;
        return scanKey(first + static_cast<int>(*n) - 1);
    }
    for (auto& k : namedKeys)
        if (key == k.name) return k.code;
    long code = singleCodePoint(key);
    if (code < 0) return std::nullopt;
    char lower = code >= 'A' && code <= 'Z' ? static_cast<char>(code + 32) : static_cast<char>(code < 0x80 ? code : 0);
    if (mods.alt) {
        if (int letter = scan::letter(lower)) return scanKey(letter);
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
