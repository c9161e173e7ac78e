#include "sysop_terminal/key_translation.h"

#include <ncursesw/curses.h>

#include "pc/cp437.h"

namespace sysop_terminal {
namespace {

std::uint16_t scanKey(int scan) { return static_cast<std::uint16_t>(scan << 8); }

}  // namespace

int letterScan(int letter) {
    static const char rows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int first[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == letter) return first[r] + i;
    return 0;
}

std::optional<std::uint16_t> biosKey(int key, bool isFunctionKey, bool alt) {
    if (isFunctionKey) {
        if (key >= KEY_F(1) && key <= KEY_F(10)) return scanKey(59 + key - KEY_F(1));
        if (key >= KEY_F(13) && key <= KEY_F(22)) return scanKey(84 + key - KEY_F(13));
        if (key >= KEY_F(25) && key <= KEY_F(34)) return scanKey(94 + key - KEY_F(25));
        switch (key) {
        case KEY_UP: return scanKey(72);
        case KEY_DOWN: return scanKey(80);
        case KEY_LEFT: return scanKey(75);
        case KEY_RIGHT: return scanKey(77);
        case KEY_HOME: return scanKey(71);
        case KEY_END: return scanKey(79);
        case KEY_PPAGE: return scanKey(73);
        case KEY_NPAGE: return scanKey(81);
        case KEY_BACKSPACE: return std::uint16_t{0x0E08};
        case KEY_ENTER: return std::uint16_t{0x1C0D};
        case KEY_BREAK: return ctrlBreakKey;
        default: return std::nullopt;
        }
    }
    if (alt) {
        int letter = key >= 'A' && key <= 'Z' ? key + 32 : key;
        if (int scan = letterScan(letter)) return scanKey(scan);
        return std::nullopt;
    }
    switch (key) {
    case '\n':
    case '\r': return std::uint16_t{0x1C0D};
    case 127:
    case 8: return std::uint16_t{0x0E08};
    case '\t': return std::uint16_t{0x0F09};
    case 27: return std::uint16_t{0x011B};
    case 3: return ctrlCKey;
    default: break;
    }
    if (key >= 0 && key < 0x80) return static_cast<std::uint16_t>(key);
    int b = pc::cp437Upper(static_cast<char32_t>(key));
    if (b >= 0) return static_cast<std::uint16_t>(b);
    return std::nullopt;
}

}  // namespace sysop_terminal
