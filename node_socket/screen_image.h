// An 80-column text screen as the node socket carries it: code page 437
// cells (character, attribute) and the cursor.
#pragma once
#include <array>
#include <cstdint>

namespace node_socket {

struct ScreenImage {
    int rows = 25;
    std::array<std::uint8_t, 80 * 50 * 2> cells{};  // character, attribute
    int cursorRow = 0, cursorColumn = 0;
    bool cursorHidden = false;
    bool operator==(const ScreenImage&) const = default;
};

}  // namespace node_socket
