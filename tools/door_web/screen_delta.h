// What a browser needs to bring its copy of a node's screen up to date:
// the cursor and only the runs of cells that changed.
//
// One record, little-endian: node id (2), rows (1), cursor row (1), cursor
// column (1), cursor hidden (1), run count (2), then each run: first cell
// (2), cell count (2), that many cells of character and attribute. A
// binary WebSocket message holds one or more records.
#pragma once
#include <cstdint>
#include <string>

#include "node_socket/screen_image.h"

namespace door_web {

// Appends the record that turns `shown` (nullptr: nothing yet) into `now`.
void appendScreenDelta(std::string& out, std::uint16_t node, const node_socket::ScreenImage* shown,
                       const node_socket::ScreenImage& now);

}  // namespace door_web
