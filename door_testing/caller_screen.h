// The caller's screen as a terminal of the VT100 kind shows what the door
// sent: characters in code page 437 on rows of 80 columns, the cursor moved,
// cleared and saved by the ANSI sequences BBS doors use (A B C D H f J K s u,
// ESC 7 and 8); colours and other sequences change no character. A
// character in the last column wraps when the next one comes; a line feed
// on the last row scrolls.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace door_testing {

class CallerScreen {
public:
    // A blank screen of `rows` rows and `columns` columns, the cursor at the top left.
    explicit CallerScreen(int rows = 25, int columns = 80);

    // What the line carried to the caller, in order (a sequence may be split).
    void feed(std::string_view bytes);

    // Row `n` (1-based) without its trailing blanks.
    std::string row(int n) const;
    // Every row with a line end ("\n"), the blank rows at the bottom left out.
    std::string text() const;
    int rows() const { return static_cast<int>(cells_.size()); }
    // The cursor, 1-based.
    int cursorRow() const { return row_ + 1; }
    int cursorColumn() const { return column_ + 1; }

private:
    enum class State { text, escape, sequence };
    void put(char c);
    void lineFeed();
    void command(char final);
    int param(std::size_t i, int byDefault) const;
    void clearRow(int row, int from, int to);

    std::vector<std::string> cells_;
    int columns_;
    int row_ = 0, column_ = 0;
    int savedRow_ = 0, savedColumn_ = 0;
    bool wrapPending_ = false;
    State state_ = State::text;
    std::string params_;
};

}  // namespace door_testing
