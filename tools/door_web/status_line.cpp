#include "tools/door_web/status_line.h"

#include <string_view>

#include "pc/cp437.h"

namespace door_web {
namespace {

// Row 1's fields, 0-based columns: the handle in 1-28, "Left: " and the
// minutes in 43-59.
constexpr int handleColumn = 0, handleWidth = 28;
constexpr int timeColumn = 42, timeWidth = 17;
constexpr std::string_view timeLabel = "Left: ";

std::string cellsText(const node_socket::ScreenImage& s, int column, int width) {
    std::string out;
    int used = 0;
    for (int c = 0; c < width; ++c) {
        auto ch = s.cells[static_cast<std::size_t>(column + c) * 2];
        if (ch != ' ' && ch != 0) used = c + 1;
    }
    for (int c = 0; c < used; ++c) pc::appendUtf8(out, pc::cp437Glyph(s.cells[static_cast<std::size_t>(column + c) * 2]));
    return out;
}

}  // namespace

StatusLine readStatusLine(const node_socket::ScreenImage& screen) {
    auto time = cellsText(screen, timeColumn, timeWidth);
    if (time.compare(0, timeLabel.size(), timeLabel) != 0) return {};
    return {cellsText(screen, handleColumn, handleWidth), time.substr(timeLabel.size())};
}

}  // namespace door_web
