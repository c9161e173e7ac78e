// The local text console: a window on the screen with a cursor and a text
// attribute, written straight into screen memory, and the local keyboard.
// Positions seen by callers are 1-based and relative to the window.
#pragma once
#include <cstdint>
#include <string_view>

namespace console {

// Full-screen window, light grey on black, cursor where the BIOS has it.
void init();

// text_attr: bits 0-3 foreground, 4-6 background, 7 blink.
std::uint8_t& textAttr();

struct Rect {
    int x1, y1, x2, y2;  // absolute, 1-based
};
Rect currentWindow();

void window(int x1, int y1, int x2, int y2);
void gotoxy(int x, int y);
int wherex();
int wherey();
void clrscr();
// How often the window's contents have scrolled or been cleared: a caller
// that saw the same count before tells that its text is still where it was.
std::uint32_t windowShifts();
void clreol();
void textcolor(int colour);
void textbackground(int colour);
void lowvideo();
void highvideo();

bool keypressed();
// A key's character code; an extended key gives 0, then its scan code.
std::uint8_t readkey();

// Writes at the cursor in text_attr: CR, LF, BS and BEL act, the window
// wraps and scrolls.
void write(std::string_view text);
void writeLineEnd();

}  // namespace console
