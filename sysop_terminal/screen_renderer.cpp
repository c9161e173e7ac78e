#include "sysop_terminal/screen_renderer.h"

#include <ncursesw/curses.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "pc/cp437.h"
#include "sysop_terminal/cell_glyphs.h"
#include "sysop_terminal/key_translation.h"
#include "sysop_terminal/terminal_check.h"

namespace sysop_terminal {
namespace {

// PC colour order to curses colour order.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Sequences of xterm that terminal descriptions such as screen's lack.
// Modifiers: Shift is modifier 2 (F13-F22), Ctrl modifier 5 (F25-F34).
void defineXtermKeys() {
    static const char* const f1to4 = "PQRS";
    static const int f5to10[6] = {15, 17, 18, 19, 20, 21};
    for (int i = 0; i < 10; ++i) {
        for (int mod : {2, 5}) {
            auto m = std::to_string(mod);
            auto seq = i < 4 ? "\x1b[1;" + m + f1to4[i] : "\x1b[" + std::to_string(f5to10[i - 4]) + ";" + m + "~";
            if (key_defined(seq.c_str()) == 0) define_key(seq.c_str(), KEY_F(i + 1 + (mod == 2 ? 12 : 24)));
        }
    }
    // The keypad's Enter in application mode, which such descriptions lack too.
    if (key_defined("\x1bOM") == 0) define_key("\x1bOM", KEY_ENTER);
}

}  // namespace

ScreenRenderer::ScreenRenderer() {
    std::setlocale(LC_ALL, "");
    // Glyphs the locale can show in one column are drawn as they are.
    for (int b = 0; b < 256; ++b) {
        auto glyph = static_cast<wchar_t>(pc::cp437Glyph(static_cast<std::uint8_t>(b)));
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        direct_[static_cast<std::size_t>(b)] =
            wcwidth(glyph) == 1 && std::wcrtomb(bytes, glyph, &state) != static_cast<std::size_t>(-1);
    }
    problem_ = terminalProblem();
    if (!problem_.empty()) return;
    if (!newterm(nullptr, stdout, stdin)) {
        problem_ = "cannot draw on the terminal";
        return;
    }
    open_ = true;
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    meta(stdscr, TRUE);
    defineXtermKeys();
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
}

ScreenRenderer::~ScreenRenderer() {
    if (open_) endwin();
}

void ScreenRenderer::drawCell(int row, int column, std::uint8_t ch, std::uint8_t a) {
    int fg = a & 0x0F, bg = (a >> 4) & 7;
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    if (!manyColours_ && (fg & 8)) {
        attrs |= A_BOLD;
        fg &= 7;
    }
    auto pair = static_cast<short>(has_colors() ? 1 + fg + 16 * bg : 0);
    if (!direct_[ch]) {
        char letter = lineDrawingLetter(ch);
        chtype c = letter ? NCURSES_ACS(letter) : static_cast<chtype>(asciiStandIn(ch));
        mvaddch(row, column, c | attrs | COLOR_PAIR(pair));
        return;
    }
    wchar_t glyph[2] = {static_cast<wchar_t>(pc::cp437Glyph(ch)), 0};
    cchar_t cell;
    setcchar(&cell, glyph, attrs, pair, nullptr);
    mvadd_wch(row, column, &cell);
}

void ScreenRenderer::draw(const node_socket::ScreenImage& img) {
    if (!open_) return;
    bool small = rows_ < img.rows || columns_ < 80;
    bool spareRow = rows_ > img.rows;
    bool overlay = !spareRow && !status_.empty() && statusUrgent_;
    int showRows = small || overlay ? std::min(img.rows, rows_ - 1) : img.rows;
    for (int r = 0; r < showRows; ++r)
        for (int c = 0; c < 80 && c < columns_; ++c) {
            auto i = static_cast<std::size_t>(r * 80 + c) * 2;
            if (!fullRedraw_ && shown_.cells[i] == img.cells[i] && shown_.cells[i + 1] == img.cells[i + 1]) continue;
            drawCell(r, c, img.cells[i], img.cells[i + 1]);
        }
    // The rows below the screen (or its last row): the size notice, then
    // the status lines, the last of them sharing the last row.
    std::vector<std::string> bottom;
    if (small) bottom.push_back("the local screen needs 80x" + std::to_string(img.rows));
    if (spareRow || overlay) bottom.insert(bottom.end(), status_.begin(), status_.end());
    int first = spareRow ? img.rows : rows_ - 1;
    for (int r = first, i = 0; r < rows_; ++r) {
        std::string text;
        for (; i < static_cast<int>(bottom.size()) && (text.empty() || r == rows_ - 1); ++i)
            text += (text.empty() ? "" : " | ") + bottom[static_cast<std::size_t>(i)];
        move(r, 0);
        clrtoeol();
        attrset(A_REVERSE);
        addnstr(text.c_str(), columns_);
        attrset(A_NORMAL);
    }
    fullRedraw_ = false;
    shown_ = img;
    if (img.cursorRow < showRows && img.cursorColumn < columns_) {
        curs_set(img.cursorHidden ? 0 : 1);
        move(img.cursorRow, img.cursorColumn);
    } else {
        curs_set(0);
    }
    refresh();
}

void ScreenRenderer::setStatus(const std::vector<std::string>& lines, bool urgent) {
    // What the status covered or left is drawn again.
    if (lines != status_ || urgent != statusUrgent_) fullRedraw_ = true;
    status_ = lines;
    statusUrgent_ = urgent;
}

void ScreenRenderer::bell() {
    if (!open_) return;
    beep();
}

void ScreenRenderer::readKeys(const std::function<bool(std::uint16_t)>& key, const std::function<bool(int)>& raw) {
    if (!open_) return;
    wint_t k;
    int kind;
    bool escape = false;
    while ((kind = get_wch(&k)) != ERR) {
        bool function = kind == KEY_CODE_YES;
        if (function && k == KEY_RESIZE) {
            getmaxyx(stdscr, rows_, columns_);
            clear();
            fullRedraw_ = true;
            continue;
        }
        if (!function && raw && raw(static_cast<int>(k))) continue;
        if (!function && k == 27 && !escape) {
            escape = true;
            continue;
        }
        bool alt = escape;
        escape = false;
        if (auto code = biosKey(static_cast<int>(k), function, alt); code && !key(*code)) break;
    }
    if (escape) key(0x011B);
    if (fullRedraw_) draw(shown_);
}

// A cell as the locale writes it, or its ASCII stand-in.
void ScreenRenderer::appendCell(std::string& out, std::uint8_t ch) const {
    if (!direct_[ch]) {
        out += asciiStandIn(ch);
        return;
    }
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    auto n = std::wcrtomb(bytes, static_cast<wchar_t>(pc::cp437Glyph(ch)), &state);
    out.append(bytes, n);
}

std::string ScreenRenderer::leaveSequence() const {
    std::string out;
    if (!open_) return out;
    for (const char* name : {"rmkx", "cnorm", "sgr0", "rmcup"}) {
        const char* s = tigetstr(name);
        if (!s || s == reinterpret_cast<const char*>(-1)) continue;
        // Written as it is, without tputs: the padding ("$<5>") goes.
        for (std::string_view v = s; !v.empty();) {
            auto pad = v.find("$<");
            auto end = pad == std::string_view::npos ? pad : v.find('>', pad);
            out += v.substr(0, end == std::string_view::npos ? end : pad);
            v = end == std::string_view::npos ? std::string_view{} : v.substr(end + 1);
        }
    }
    return out;
}

void ScreenRenderer::close(const node_socket::ScreenImage& last) {
    if (!open_) return;
    fullRedraw_ = true;
    draw(last);
    endwin();
    open_ = false;
    // The terminal shows what it had before; the last screen follows it, as
    // it stayed on the PC's screen.
    std::string out;
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int r = 0; r < last.rows; ++r) {
        int end = -1;
        for (int c = 0; c < 80; ++c) {
            auto ch = last.cells[static_cast<std::size_t>(r * 80 + c) * 2];
            if (ch != ' ' && ch != 0) end = c;
        }
        for (int c = 0; c <= end; ++c) {
            auto i = static_cast<std::size_t>(r * 80 + c) * 2;
            std::uint8_t a = last.cells[i + 1];
            out += "\x1b[0;" + std::string((a & 8) ? "1;" : "") + std::to_string(30 + ansi[a & 7]) + ";" +
                   std::to_string(40 + ansi[(a >> 4) & 7]) + "m";
            appendCell(out, last.cells[i]);
        }
        out += "\x1b[0m\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace sysop_terminal
