#include "sysop_terminal/current_screen.h"

#include <algorithm>

#include "pc/bios.h"

namespace sysop_terminal {

node_socket::ScreenImage currentScreen() {
    node_socket::ScreenImage img;
    img.rows = pc::screenRows();
    std::copy_n(pc::screenMemory(), static_cast<std::size_t>(img.rows) * 160, img.cells.begin());
    auto c = pc::cursorState();
    img.cursorRow = c.row;
    img.cursorColumn = c.column;
    img.cursorHidden = c.hidden();
    return img;
}

}  // namespace sysop_terminal
