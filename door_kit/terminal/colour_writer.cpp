#include "door_kit/terminal/colour_writer.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "door_kit/session/capture_file.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/bios.h"
#include "serial/port_operations.h"
#include "serial/tick_timer.h"

namespace terminal {
namespace {

using session::door;

char background = 0;
std::uint8_t written = 0;

const char* const backgroundSequence[8] = {"\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
                                           "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m"};
// Foreground digits 0-F: local colour is the digit's value.
const char* const foregroundSequence[16] = {"\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",
                                            "\x1b[31m",   "\x1b[35m",   "\x1b[33m",   "\x1b[37m",
                                            "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
                                            "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m"};

void colourCode(char bg, char fg) {
    if (bg != background && bg >= '0' && bg <= '7') {
        background = bg;
        sendRaw(backgroundSequence[bg - '0']);
        console::textbackground(bg - '0');
    }
    int value = fg >= '0' && fg <= '9' ? fg - '0' : fg >= 'A' && fg <= 'F' ? fg - 'A' + 10 : -1;
    if (value < 0) return;
    if (value >= 10) background = ' ';
    console::textcolor(value);
    sendRaw(foregroundSequence[value]);
}

void clearScreen() {
    console::clrscr();
    // Terminals of the xterm kind leave the cursor where it was on a clear;
    // the caller's screen starts at the top on every terminal, as it does
    // locally.
    sendRaw("\x1b[2J\x1b[H");
    door().cursorX = 1;
    door().cursorY = door().user.statusLineOn ? 3 : 1;
}

// A word token from position i: "@" and the following characters upper-cased
// up to and including the next "@" or space. Returns the position after it.
std::string wordTokenAt(std::string_view text, std::size_t i) {
    std::size_t j = scanItemEnd(text, i);
    std::string token = "@" + session::upperText(text.substr(i + 1, j - i - 1));
    auto a = token.find(":A"), b = token.find(":B");
    if (a != std::string::npos || b != std::string::npos) token = token.substr(0, token.find(':')) + "@";
    return token;
}

constexpr std::string_view clearScreenWord = "@CLS@";

void countWritten(std::size_t n) { written = static_cast<std::uint8_t>(std::min<std::size_t>(written + n, 255)); }

// The word token at i written; the position after it.
std::size_t wordToken(std::string_view text, std::size_t i) {
    auto token = wordTokenAt(text, i);
    if (token == clearScreenWord) {
        clearScreen();
    } else {
        putPlain(token);
        countWritten(token.size());
    }
    return scanItemEnd(text, i);
}

}  // namespace

std::size_t scanItemEnd(std::string_view text, std::size_t i) {
    if (text[i] != '@' || i + 1 >= text.size()) return i + 1;
    if (text[i + 1] == 'X' || text[i + 1] == 'x') return i + 4 < text.size() ? i + 4 : text.size();
    std::size_t j = i + 1;
    while (j < text.size()) {
        char c = text[j++];
        if (c == '@' || c == ' ') break;
    }
    return j;
}

std::uint8_t writtenCount() { return written; }

std::size_t shownLength(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i = scanItemEnd(text, i)) {
        if (text[i] == '@' && i + 1 < text.size()) {
            if (text[i + 1] == 'X' || text[i + 1] == 'x') continue;
            auto token = wordTokenAt(text, i);
            if (token != clearScreenWord) n += token.size();
        } else if (text[i] != 1) {
            ++n;
        }
    }
    return n;
}

void sendRaw(std::string_view text) {
    auto& d = door();
    if (!d.user.localMode) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<std::uint8_t>(text[i]);
            // The room must hold every byte the character goes out as.
            std::uint16_t bytes = c == 8 ? 3 : 1;
            if (serial::outputRoom(d.portHandle) < bytes) {
                // The port's abort check ends the wait once the caller has
                // hung up; what still waits for the line then goes, so the
                // rest of the text costs no line time.
                serial::waitOutputDrained(d.portHandle, 100);
                if (!serial::carrierDetect(d.portHandle)) serial::portOps.flushBuffers(d.portHandle, false, true);
            }
            if (c == 8) {
                serial::portOps.putChar(d.portHandle, 8);
                serial::portOps.putChar(d.portHandle, ' ');
                serial::portOps.putChar(d.portHandle, 8);
            } else {
                serial::portOps.putChar(d.portHandle, c);
            }
        }
    }
    session::captureText(text);
}

void putPlain(std::string_view text) {
    sendRaw(text);
    auto& d = door();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
        } else if (c == '\r') {
            ++d.cursorY;
            d.cursorX = 1;
        } else if (c == '\b') {
            // At column 1 the blank goes to column 1: nothing is drawn off the screen.
            if (d.cursorX > 1) --d.cursorX;
            sysop::videoWriteCell(' ', d.cursorY, d.cursorX, console::textAttr());
        } else {
            sysop::videoWriteCell(c, d.cursorY, d.cursorX, console::textAttr());
            ++d.cursorX;
        }
        // The console's line end scrolls only from the bottom row, and a
        // carriage return earlier in the text has moved the shadow cursor
        // without the console's: the line end starts from the shadow's row.
        if (d.cursorX >= 81) {
            d.cursorX = 1;
            cursorMoveTo(1, d.cursorY);
            ++d.cursorY;
            console::writeLineEnd();
        }
        if (d.cursorY >= d.windowBottom + 1) {
            --d.cursorY;
            d.cursorX = 1;
            cursorMoveTo(1, d.windowBottom);
            console::writeLineEnd();
        }
    }
}

void writeText(std::string_view text) {
    session::cursorHide();
    written = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '@' && i + 1 < text.size()) {
            if (text[i + 1] == 'X' || text[i + 1] == 'x') {
                // A code cut short by the end of the text changes nothing.
                if (i + 3 < text.size() && session::ansiMode()) colourCode(text[i + 2], text[i + 3]);
                i = scanItemEnd(text, i);
            } else {
                i = wordToken(text, i);
            }
        } else if (c == 1) {
            session::cursorShow();
            pausePrompt();
            session::cursorHide();
            ++i;
        } else {
            putPlain(text.substr(i, 1));
            countWritten(1);
            ++i;
        }
    }
    cursorMoveTo(door().cursorX, door().cursorY);
    session::cursorShow();
}

void writeLine(std::string_view text) { writeText(std::string(text) + "\r\n"); }

namespace {

constexpr int widestPad = 50;

std::size_t padWidth(int width) { return static_cast<std::size_t>(std::clamp(width, 0, widestPad)); }

}  // namespace

Text padRight(std::string_view text, int width) {
    auto w = padWidth(width);
    std::string out(text.substr(0, w));
    out.resize(w, ' ');
    return out;
}

Text padLeft(std::string_view text, int width) {
    auto w = padWidth(width);
    if (text.size() >= w) return text.substr(0, w);
    return std::string(w - text.size(), ' ') + std::string(text);
}

void cursorMoveTo(std::uint8_t column, std::uint8_t row) {
    pc::Registers r;
    r.ax = 0x0200;
    r.dx = static_cast<std::uint16_t>((row - 1) << 8 | static_cast<std::uint8_t>(column - 1));
    pc::int10(r);
}

void resetColourWriter() {
    background = 0;
    written = 0;
}

}  // namespace terminal
