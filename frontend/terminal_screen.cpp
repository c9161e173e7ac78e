#include "frontend/terminal_screen.h"

#include <ncursesw/curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

#include "frontend/key_translation.h"
#include "pc/bios.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"

namespace frontend {
namespace {

// PC colour order to curses colour order.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// Redraws come no more often than this.
constexpr pc::Nanos drawInterval = 8'000'000;

// Modifier sequences of xterm that terminal descriptions such as screen's lack.
// Shift is modifier 2 (F13-F22), Ctrl modifier 5 (F25-F34).
void defineModifierKeys() {
    static const char* const f1to4 = "PQRS";
    static const int f5to10[6] = {15, 17, 18, 19, 20, 21};
    for (int i = 0; i < 10; ++i) {
        for (int mod : {2, 5}) {
            auto m = std::to_string(mod);
            auto seq = i < 4 ? "\x1b[1;" + m + f1to4[i] : "\x1b[" + std::to_string(f5to10[i - 4]) + ";" + m + "~";
            if (key_defined(seq.c_str()) == 0) define_key(seq.c_str(), KEY_F(i + 1 + (mod == 2 ? 12 : 24)));
        }
    }
}

}  // namespace

TerminalScreen::TerminalScreen() {
    std::setlocale(LC_ALL, "");
    if (!newterm(nullptr, stdout, stdin)) return;
    open_ = true;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    meta(stdscr, TRUE);
    defineModifierKeys();
    if (has_colors()) {
        start_color();
        manyColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < (manyColours_ ? 16 : 8); ++fg) {
                short f = static_cast<short>(cursesColour[fg & 7] + ((fg & 8) ? 8 : 0));
                init_pair(static_cast<short>(1 + fg + 16 * bg), f, cursesColour[bg]);
            }
    }
    getmaxyx(stdscr, rows_, columns_);
    pc::attachDevice(this);
}

TerminalScreen::~TerminalScreen() { close(); }

void TerminalScreen::drawCell(int row, int column, std::uint8_t ch, std::uint8_t a) {
    int fg = a & 0x0F, bg = (a >> 4) & 7;
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    if (!manyColours_ && (fg & 8)) {
        attrs |= A_BOLD;
        fg &= 7;
    }
    wchar_t glyph[2] = {static_cast<wchar_t>(pc::cp437Glyph(ch)), 0};
    cchar_t cell;
    setcchar(&cell, glyph, attrs, static_cast<short>(has_colors() ? 1 + fg + 16 * bg : 0), nullptr);
    mvadd_wch(row, column, &cell);
}

void TerminalScreen::draw() {
    const auto* screen = pc::screenMemory();
    int rows = pc::screenRows();
    bool small = rows_ < rows || columns_ < 80;
    int showRows = small ? std::min(rows, rows_ - 1) : rows;
    for (int r = 0; r < showRows; ++r)
        for (int c = 0; c < 80 && c < columns_; ++c) {
            auto i = static_cast<std::size_t>(r * 80 + c);
            auto cell = static_cast<std::uint16_t>(screen[2 * i] | screen[2 * i + 1] << 8);
            if (!fullRedraw_ && shown_[i] == cell) continue;
            shown_[i] = cell;
            drawCell(r, c, screen[2 * i], screen[2 * i + 1]);
        }
    if (small && rows_ > 0) {
        attrset(A_REVERSE);
        mvprintw(rows_ - 1, 0, "%.*s", columns_, ("the local screen needs 80x" + std::to_string(rows) + " ").c_str());
        attrset(A_NORMAL);
    }
    fullRedraw_ = false;
    auto cursor = pc::cursorState();
    shownCursor_ = cursor;
    if (cursor.row < showRows && cursor.column < columns_) {
        curs_set(cursor.hidden() ? 0 : 1);
        move(cursor.row, cursor.column);
    } else {
        curs_set(0);
    }
    refresh();
}

void TerminalScreen::readKeys() {
    wint_t key;
    int kind;
    while ((kind = get_wch(&key)) != ERR) {
        bool function = kind == KEY_CODE_YES;
        if (function && key == KEY_RESIZE) {
            getmaxyx(stdscr, rows_, columns_);
            clear();
            fullRedraw_ = true;
            continue;
        }
        if (!function && key == 27 && !escapePending_) {
            // ESC and a letter is an Alt key; a lone ESC is ESC.
            escapePending_ = true;
            continue;
        }
        bool alt = escapePending_;
        escapePending_ = false;
        if (auto code = biosKey(static_cast<int>(key), function, alt)) pc::pushKey(*code);
    }
    if (escapePending_) {
        escapePending_ = false;
        pc::pushKey(0x011B);
    }
}

bool TerminalScreen::changed() const {
    const auto* screen = pc::screenMemory();
    auto cells = static_cast<std::size_t>(pc::screenRows() * 80);
    for (std::size_t i = 0; i < cells; ++i)
        if (shown_[i] != static_cast<std::uint16_t>(screen[2 * i] | screen[2 * i + 1] << 8)) return true;
    auto c = pc::cursorState();
    return c.row != shownCursor_.row || c.column != shownCursor_.column || c.hidden() != shownCursor_.hidden();
}

void TerminalScreen::advance(pc::Nanos now) {
    if (!open_ || now < nextDraw_) return;
    readKeys();
    if (fullRedraw_ || changed()) draw();
    nextDraw_ = now + drawInterval;
}

// An unchanged screen needs no wake-up: keys wake the machine through stdin.
pc::Nanos TerminalScreen::nextDeadline() const { return open_ && changed() ? nextDraw_ : pc::never; }

void TerminalScreen::addPollFds(std::vector<pollfd>& fds) const {
    if (open_) fds.push_back({STDIN_FILENO, POLLIN, 0});
}

void TerminalScreen::close() {
    if (!open_) return;
    fullRedraw_ = true;
    draw();
    pc::detachDevice(this);
    endwin();
    open_ = false;
    // The terminal shows what it had before; the last local screen follows
    // it, as it stayed on the PC's screen.
    const auto* screen = pc::screenMemory();
    std::string out;
    for (int r = 0; r < pc::screenRows(); ++r) {
        int last = -1;
        for (int c = 0; c < 80; ++c)
            if (screen[2 * (r * 80 + c)] != ' ' && screen[2 * (r * 80 + c)] != 0) last = c;
        for (int c = 0; c <= last; ++c) {
            std::uint8_t a = screen[2 * (r * 80 + c) + 1];
            static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            out += "\x1b[0;" + std::string((a & 8) ? "1;" : "") + std::to_string(30 + ansi[a & 7]) + ";" +
                   std::to_string(40 + ansi[(a >> 4) & 7]) + "m";
            pc::appendUtf8(out, pc::cp437Glyph(screen[2 * (r * 80 + c)]));
        }
        out += "\x1b[0m\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace frontend
