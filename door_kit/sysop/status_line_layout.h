// Where the sysop status line's fields stand on screen rows 1 and 2, and the
// labels they start with: the line is drawn from this table, and door-web
// reads the handle and the minutes back by it.
#pragma once
#include <cstdint>
#include <string_view>

namespace sysop::statusLayout {

// Row and column 1-based, as putStatusText takes them.
struct Field {
    std::uint8_t row, column, width;
};

constexpr Field handle{1, 1, 28}, security{1, 30, 12}, time{1, 43, 17}, flags{1, 61, 14}, memory{1, 76, 5};
constexpr Field location{2, 1, 28}, access{2, 30, 12}, upload{2, 43, 19}, download{2, 62, 19};

constexpr std::string_view securityLabel = "SecLvl:[", timeLabel = "Left: ", flagsLabel = "Flags:[";
constexpr std::string_view accessLabel = "CnfAxs:[", uploadLabel = "UL:", downloadLabel = "DL:";

}  // namespace sysop::statusLayout
