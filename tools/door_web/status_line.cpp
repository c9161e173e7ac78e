#include "tools/door_web/status_line.h"

#include "door_kit/sysop/status_line_layout.h"
#include "pc/cp437.h"
#include "pc/utf8.h"

namespace door_web {
namespace {

namespace layout = sysop::statusLayout;

// The field's text, trailing blanks dropped.
std::string fieldText(const node_socket::ScreenImage& s, const layout::Field& field) {
    auto first = static_cast<std::size_t>((field.row - 1) * 80 + field.column - 1);
    auto cell = [&](int c) { return s.cells[(first + static_cast<std::size_t>(c)) * 2]; };
    std::string out;
    int used = 0;
    for (int c = 0; c < field.width; ++c)
        if (cell(c) != ' ' && cell(c) != 0) used = c + 1;
    for (int c = 0; c < used; ++c) pc::appendUtf8(out, pc::cp437Glyph(cell(c)));
    return out;
}

}  // namespace

StatusLine readStatusLine(const node_socket::ScreenImage& screen) {
    auto time = fieldText(screen, layout::time);
    if (time.compare(0, layout::timeLabel.size(), layout::timeLabel) != 0) return {};
    return {fieldText(screen, layout::handle), time.substr(layout::timeLabel.size())};
}

}  // namespace door_web
