#include "door_kit/terminal/ansi_emulator.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/terminal/colour_writer.h"

namespace terminal {
namespace {

using session::door;

// Where the parser stands: in plain text, after an ESC, or in a control
// sequence's parameters after ESC "[".
enum class AnsiState : std::uint8_t { text, escape, parameters };

AnsiState ansiState = AnsiState::text;
CountedString<10> ansiParams;
std::uint8_t savedX = 0, savedY = 0;

void homeShadow() {
    door().cursorX = 1;
    door().cursorY = door().user.statusLineOn ? 3 : 1;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A cursor command's count: 0 or missing counts as 1.
int count() {
    int n = nextParam() % 256;
    return n == 0 ? 1 : n;
}

// Colour parameter digit order to PC colours: black, red, green, brown, blue, magenta, cyan, grey.
const int pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void applyAttribute(int p) {
    auto& a = console::textAttr();
    if (p == 0) {
        console::lowvideo();
        console::textcolor(7);
        console::textbackground(0);
    } else if (p == 1) {
        console::highvideo();
    } else if (p == 5) {
        a = static_cast<std::uint8_t>(a | 0x80);
    } else if (p == 7) {
        console::lowvideo();
        a = static_cast<std::uint8_t>((a & 0x88) | (a & 0x07) << 4 | (a & 0x70) >> 4);
    } else if (p >= 30 && p <= 37) {
        a = static_cast<std::uint8_t>((a & ~0x07) | pcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
        console::textbackground(pcColour[p - 40]);
    }
}

void runCommand(char final) {
    switch (final) {
    case 'H':
    case 'f': {
        int row = count(), column = count();
        console::gotoxy(column > 80 ? 80 : column, row > 25 ? 25 : row);
        break;
    }
    case 'A': {
        int row = console::wherey() - count();
        console::gotoxy(console::wherex(), row < 1 ? 1 : row);
        break;
    }
    case 'B': {
        int row = console::wherey() + count();
        console::gotoxy(console::wherex(), row > 25 ? 25 : row);
        break;
    }
    case 'C': {
        int column = console::wherex() + count();
        console::gotoxy(column > 80 ? 80 : column, console::wherey());
        break;
    }
    case 'D': {
        int column = console::wherex() - count();
        console::gotoxy(column < 1 ? 1 : column, console::wherey());
        break;
    }
    case 'J':
        while (!ansiParams.empty())
            if (nextParam() == 2) {
                console::clrscr();
                homeShadow();
            }
        break;
    case 'K': console::clreol(); break;
    case 'm':
        if (door().config.localNoColour) break;
        while (!ansiParams.empty()) applyAttribute(nextParam() % 256);
        break;
    case 's':
        savedX = static_cast<std::uint8_t>(console::wherex());
        savedY = static_cast<std::uint8_t>(console::wherey());
        break;
    case 'u': console::gotoxy(savedX, savedY); break;
    default: break;
    }
}

bool isFinal(char c) {
    switch (c) {
    case 'H': case 'f': case 'A': case 'B': case 'C': case 'D': case 'J': case 'K': case 'm': case 's': case 'u':
        return true;
    default: return false;
    }
}

}  // namespace

std::uint16_t nextParam() {
    auto s = ansiParams.view();
    if (allDigits(s)) {
        std::uint32_t v = 0;
        for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
        ansiParams = "";
        return static_cast<std::uint16_t>(v);
    }
    if (s.empty()) return 0;
    auto semi = s.find(';');
    auto head = s.substr(0, semi);
    std::uint32_t v = 0;
    for (char c : head) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    ansiParams = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    return static_cast<std::uint16_t>(v);
}

void ansiFeed(char ch) {
    switch (ansiState) {
    case AnsiState::text:
        if (ch == 27) {
            ansiState = AnsiState::escape;
        } else if (ch == 12) {
            console::clrscr();
            homeShadow();
        } else {
            console::write(std::string_view(&ch, 1));
        }
        break;
    case AnsiState::escape:
        if (ch == '[') {
            ansiParams = "";
            ansiState = AnsiState::parameters;
        } else {
            ansiState = AnsiState::text;
        }
        break;
    case AnsiState::parameters:
        if ((ch >= '0' && ch <= '9') || ch == ';') {
            ansiParams.push_back(ch);
            break;
        }
        if (isFinal(ch)) runCommand(ch);
        ansiParams = "";
        ansiState = AnsiState::text;
        break;
    }
}

void writeAnsi(std::string_view text) {
    sendRaw(text);
    for (std::size_t i = 0; i < text.size(); ++i) ansiFeed(text[i]);
    door().cursorX = static_cast<std::uint8_t>(console::wherex());
    door().cursorY = static_cast<std::uint8_t>(console::wherey() + (door().user.statusLineOn ? 2 : 0));
}

void writeAnsiLine(std::string_view text) { writeAnsi(std::string(text) + "\r\n"); }

void resetAnsiEmulator() {
    ansiState = AnsiState::text;
    ansiParams = "";
    savedX = savedY = 0;
}

}  // namespace terminal
