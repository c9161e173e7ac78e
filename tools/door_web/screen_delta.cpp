#include "tools/door_web/screen_delta.h"

#include <cstring>
#include <vector>

namespace door_web {
namespace {

constexpr int columns = 80;
// Unchanged cells this close between two changed ones go along in one run:
// cheaper than a run header.
constexpr int mergeGap = 2;

void put16(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

bool sameCell(const node_socket::ScreenImage& a, const node_socket::ScreenImage& b, int i) {
    auto k = static_cast<std::size_t>(i) * 2;
    return a.cells[k] == b.cells[k] && a.cells[k + 1] == b.cells[k + 1];
}

}  // namespace

void appendScreenDelta(std::string& out, std::uint16_t node, const node_socket::ScreenImage* shown,
                       const node_socket::ScreenImage& now) {
    int cells = now.rows * columns;
    if (shown && shown->rows != now.rows) shown = nullptr;
    std::vector<std::pair<int, int>> runs;  // first, count
    if (!shown) {
        runs.emplace_back(0, cells);
    } else {
        for (int i = 0; i < cells; ++i) {
            // Whole rows that did not change are passed over at once.
            if (i % columns == 0 && std::memcmp(shown->cells.data() + i * 2, now.cells.data() + i * 2, columns * 2) == 0) {
                i += columns - 1;
                continue;
            }
            if (sameCell(*shown, now, i)) continue;
            if (!runs.empty() && i - (runs.back().first + runs.back().second) <= mergeGap)
                runs.back().second = i - runs.back().first + 1;
            else
                runs.emplace_back(i, 1);
        }
    }
    put16(out, node);
    out += static_cast<char>(now.rows);
    out += static_cast<char>(now.cursorRow);
    out += static_cast<char>(now.cursorColumn);
    out += static_cast<char>(now.cursorHidden ? 1 : 0);
    put16(out, static_cast<int>(runs.size()));
    for (auto [first, count] : runs) {
        put16(out, first);
        put16(out, count);
        out.append(reinterpret_cast<const char*>(now.cells.data()) + first * 2, static_cast<std::size_t>(count) * 2);
    }
}

}  // namespace door_web
