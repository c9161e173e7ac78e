#include "door_kit/terminal/colour_writer.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/bios.h"
#include "pc/dos_files.h"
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
std::size_t wordToken(const Text& text, std::size_t i) {
    std::size_t j = scanItemEnd(text.view(), i);
    std::string token = "@" + session::upperText(text.view().substr(i + 1, j - i - 1));
    auto a = token.find(":A"), b = token.find(":B");
    if (a != std::string::npos || b != std::string::npos) token = token.substr(0, token.find(':')) + "@";
    if (token == "@CLS@") {
        clearScreen();
    } else {
        putPlain(token);
        written = static_cast<std::uint8_t>(written + token.size());
    }
    return j;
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

void sendRaw(const Text& text) {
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
    if (d.user.captureOn) pc::writeText(d.captureFile, text.view());
}

void putPlain(const Text& text) {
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

void writeText(const Text& text) {
    session::cursorHide();
    written = 0;
    Text one;  // each plain character in turn
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '@' && i + 1 < text.size()) {
            if (text[i + 1] == 'X' || text[i + 1] == 'x') {
                // A code cut short by the end of the text changes nothing.
                if (i + 3 < text.size() && session::ansiMode()) colourCode(text[i + 2], text[i + 3]);
                i = scanItemEnd(text.view(), i);
            } else {
                i = wordToken(text, i);
            }
        } else if (c == 1) {
            session::cursorShow();
            pausePrompt();
            session::cursorHide();
            ++i;
        } else {
            one.assign(std::string_view(&c, 1));
            putPlain(one);
            ++written;
            ++i;
        }
    }
    cursorMoveTo(door().cursorX, door().cursorY);
    session::cursorShow();
}

void writeLine(const Text& text) { writeText(text.str() + "\r\n"); }

Text padRight(const Text& text, std::int8_t width) {
    int w = width > 50 ? 50 : width < 0 ? 0 : width;
    std::string out(text.view().substr(0, static_cast<std::size_t>(w)));
    out.resize(static_cast<std::size_t>(w), ' ');
    return out;
}

Text padLeft(const Text& text, std::int8_t width) {
    int w = width > 50 ? 50 : width < 0 ? 0 : width;
    auto len = static_cast<int>(text.size());
    if (len >= w) return Text(text.view().substr(0, static_cast<std::size_t>(w)));
    return std::string(static_cast<std::size_t>(w - len), ' ') + text.str();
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
