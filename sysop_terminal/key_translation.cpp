#include "sysop_terminal/key_translation.h"

#include <ncursesw/curses.h>

#include "console/scan_codes.h"
#include "pc/cp437.h"

namespace sysop_terminal {
namespace {

namespace scan = console::scan;
namespace ch = console::ch;

std::uint16_t scanKey(int scan) { return console::keyCode(static_cast<std::uint8_t>(scan)); }

}  // namespace

std::optional<std::uint16_t> biosKey(int key, bool isFunctionKey, bool alt) {
    if (isFunctionKey) {
        if (key >= KEY_F(1) && key <= KEY_F(10)) return scanKey(scan::f1 + key - KEY_F(1));
        if (key >= KEY_F(13) && key <= KEY_F(22)) return scanKey(scan::shiftF1 + key - KEY_F(13));
        if (key >= KEY_F(25) && key <= KEY_F(34)) return scanKey(scan::ctrlF1 + key - KEY_F(25));
        switch (key) {
        case KEY_UP: return scanKey(scan::up);
        case KEY_DOWN: return scanKey(scan::down);
        case KEY_LEFT: return scanKey(scan::left);
        case KEY_RIGHT: return scanKey(scan::right);
        case KEY_HOME: return scanKey(scan::home);
        case KEY_END: return scanKey(scan::end);
        case KEY_PPAGE: return scanKey(scan::pgUp);
        case KEY_NPAGE: return scanKey(scan::pgDn);
        case KEY_BACKSPACE: return console::backspaceKey;
        case KEY_ENTER: return console::enterKey;
        case KEY_BREAK: return console::ctrlBreakKey;
        default: return std::nullopt;
        }
    }
    if (alt) {
        int letter = key >= 'A' && key <= 'Z' ? key + 32 : key;
        if (letter < 0 || letter >= 0x80) return std::nullopt;
        if (int scan = scan::letter(static_cast<char>(letter))) return scanKey(scan);
        return std::nullopt;
    }
    switch (key) {
    case '\n':
    case ch::enter: return console::enterKey;
    case ch::del:
    case ch::backspace: return console::backspaceKey;
    case ch::tab: return console::tabKey;
    case ch::escape: return console::escapeKey;
    case ch::ctrlC: return console::ctrlCKey;
    default: break;
    }
    if (key >= 0 && key < 0x80) return static_cast<std::uint16_t>(key);
    int b = pc::cp437Upper(static_cast<char32_t>(key));
    if (b >= 0) return static_cast<std::uint16_t>(b);
    return std::nullopt;
}

}  // namespace sysop_terminal
