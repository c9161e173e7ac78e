// Who is on a node and the minutes left, read from the sysop status line
// in screen rows 1 and 2 when the door shows it.
#pragma once
#include <string>

#include "node_socket/screen_image.h"

namespace door_web {

struct StatusLine {
    std::string handle;  // UTF-8; empty without a status line
    std::string left;    // the minutes as the line shows them
    bool operator==(const StatusLine&) const = default;
};

StatusLine readStatusLine(const node_socket::ScreenImage& screen);

}  // namespace door_web
