// Draws an 80-column text screen (code page 437 cells and a cursor) on the
// terminal with ncursesw, only what changed, and reads its keys as BIOS key
// codes. The sysop's terminal and door-view share it. Each cell takes one
// column in any locale: its glyph where the locale has it, else a
// line-drawing or ASCII stand-in (cell_glyphs.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "node_socket/screen_image.h"

namespace sysop_terminal {

class ScreenRenderer {
public:
    // Takes over the terminal on standard input and output; open() says
    // whether that worked.
    ScreenRenderer();
    ~ScreenRenderer();
    ScreenRenderer(const ScreenRenderer&) = delete;
    ScreenRenderer& operator=(const ScreenRenderer&) = delete;

    bool open() const { return open_; }
    // Why the terminal could not be taken over (no cursor addressing, ...).
    const std::string& problem() const { return problem_; }
    void draw(const node_socket::ScreenImage& image);
    // Rows of the viewer's own below the screen, drawn with the next screen.
    // With fewer rows to spare they share the last one; with none, `urgent`
    // ones go over the screen's last row. Empty: none.
    void setStatus(const std::vector<std::string>& lines, bool urgent);
    // Sounds the terminal's bell.
    void bell();
    // The keys waiting, as BIOS key codes, until `key` returns false (the
    // rest stay unread in the terminal); a lone ESC is ESC, ESC and a letter
    // an Alt key. `raw` gets the plain bytes first (0x1D for Ctrl-]).
    void readKeys(const std::function<bool(std::uint16_t)>& key, const std::function<bool(int)>& raw = {});
    // Gives the terminal back and prints `last` into it.
    void close(const node_socket::ScreenImage& last);
    // What gives the terminal back at once, without the last screen (the
    // keypad, the cursor, the attributes and the screen as they were), for
    // a process that is ended by a signal.
    std::string leaveSequence() const;

private:
    void drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr);
    void appendCell(std::string& out, std::uint8_t ch) const;

    bool open_ = false;
    std::string problem_;
    std::array<bool, 256> direct_{};
    bool manyColours_ = false;
    int rows_ = 0, columns_ = 0;
    node_socket::ScreenImage shown_{};
    bool fullRedraw_ = true;
    std::vector<std::string> status_;
    bool statusUrgent_ = false;
};

}  // namespace sysop_terminal
