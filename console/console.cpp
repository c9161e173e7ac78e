/*
 * Draws text by writing character and attribute bytes straight into screen memory, while the
 * cursor stays with the BIOS and is read and set through it. The window corners, attribute, shift
 * count and half-read key are shared by all functions here, and init resets them. Callers' window
 * positions are turned into absolute ones before they reach the screen or the BIOS.
 */
#include "console/console.h"

#include <cstring>

#include "pc/bios.h"
#include "pc/keyboard.h"

namespace console {
namespace {

std::uint8_t attr = 0x07;
// Window corners, 0-based absolute.
int minX = 0, minY = 0, maxX = 79, maxY = 24;
// The second half of an extended key, kept for the next readkey; 0 means none is waiting.
std::uint8_t pendingScan = 0;
std::uint32_t shifts = 0;

struct Position {
    int column, row;  // 0-based absolute
};

Position cursor() {
    auto c = pc::cursorState();
    return Position{c.column, c.row};
}

void setCursor(int column, int row) {
    pc::Registers r;
    r.ax = 0x0200;
    // Row in the high byte, column in the low: row 5, column 10 is 0x050A.
    r.dx = static_cast<std::uint16_t>(row << 8 | column);
    pc::int10(r);
}

void fillRow(int row, int fromColumn, int toColumn) {
    auto* screen = pc::screenMemory();
    for (int c = fromColumn; c <= toColumn; ++c) {
        screen[(row * 80 + c) * 2] = ' ';
        screen[(row * 80 + c) * 2 + 1] = attr;
    }
}

void scrollUp() {
    ++shifts;
    auto* screen = pc::screenMemory();
    auto width = static_cast<std::size_t>(maxX - minX + 1) * 2;
    // Going from the top down, each row is copied up before it is overwritten itself. Only the
    // window's columns move.
    for (int row = minY; row < maxY; ++row)
        std::memcpy(screen + (row * 80 + minX) * 2, screen + ((row + 1) * 80 + minX) * 2, width);
    fillRow(maxY, minX, maxX);
}

}  // namespace

void init() {
    attr = 0x07;
    pendingScan = 0;
    shifts = 0;
    minX = minY = 0;
    maxX = pc::screenColumns - 1;
    maxY = pc::screenRows() - 1;
}

std::uint8_t& textAttr() { return attr; }

Rect currentWindow() { return Rect{minX + 1, minY + 1, maxX + 1, maxY + 1}; }

void window(int x1, int y1, int x2, int y2) {
    // A window that is reversed or off the screen is ignored, and the old one stays with its
    // cursor.
    if (x1 > x2 || y1 > y2 || x1 < 1 || y1 < 1 || x2 > pc::screenColumns || y2 > pc::screenRows()) return;
    minX = x1 - 1;
    minY = y1 - 1;
    maxX = x2 - 1;
    maxY = y2 - 1;
    setCursor(minX, minY);
}

void gotoxy(int x, int y) {
    if (x < 1 || y < 1 || x > maxX - minX + 1 || y > maxY - minY + 1) return;
    // With the window's top at row 3 (minY 2), gotoxy(5, 1) sets absolute column 4, row 2.
    setCursor(minX + x - 1, minY + y - 1);
}

int wherex() { return cursor().column - minX + 1; }
int wherey() { return cursor().row - minY + 1; }

std::uint32_t windowShifts() { return shifts; }

void clrscr() {
    ++shifts;
    for (int row = minY; row <= maxY; ++row) fillRow(row, minX, maxX);
    setCursor(minX, minY);
}

void clreol() {
    auto p = cursor();
    fillRow(p.row, p.column, maxX);
}

void textcolor(int colour) {
    // The background stays; blink is set anew each time. Attribute 0x17 with colour 20 becomes
    // 0x94, and a colour up to 15 clears blink.
    attr = static_cast<std::uint8_t>((attr & 0x70) | (colour & 0x0F) | (colour > 15 ? 0x80 : 0));
}

void textbackground(int colour) { attr = static_cast<std::uint8_t>((attr & 0x8F) | ((colour & 7) << 4)); }

void lowvideo() { attr = static_cast<std::uint8_t>(attr & ~0x08); }
void highvideo() { attr = static_cast<std::uint8_t>(attr | 0x08); }

// A waiting scan code counts as a key, even if the BIOS buffer is empty.
bool keypressed() { return pendingScan != 0 || pc::peekKey().has_value(); }

std::uint8_t readkey() {
    if (pendingScan != 0) {
        auto scan = pendingScan;
        pendingScan = 0;
        return scan;
    }
    while (!pc::peekKey()) {
    }
    auto code = pc::takeKey();
    auto ch = static_cast<std::uint8_t>(code);
    // F1 is 0x3B00: this call returns 0 and the next returns 0x3B without touching the buffer.
    if (ch == 0) pendingScan = static_cast<std::uint8_t>(code >> 8);
    return ch;
}

void write(std::string_view text) {
    auto p = cursor();
    // The position is followed here and given to the BIOS once, after the last character.
    int column = p.column, row = p.row;
    auto* screen = pc::screenMemory();
    for (char c : text) {
        switch (c) {
        case '\r': column = minX; break;
        case '\n': ++row; break;
        case '\b':
            if (column > minX) --column;
            break;
        case 7: pc::ringBell(); break;
        default:
            screen[(row * 80 + column) * 2] = static_cast<std::uint8_t>(c);
            screen[(row * 80 + column) * 2 + 1] = attr;
            if (++column > maxX) {
                column = minX;
                ++row;
            }
        }
        // Tested after every character, so a wrap or LF past the bottom scrolls before the next
        // one is stored.
        if (row > maxY) {
            scrollUp();
            row = maxY;
        }
    }
    setCursor(column, row);
}

void writeLineEnd() { write("\r\n"); }

}  // namespace console
