// The emulated PC's screen memory and cursor as an image, for the sysop's
// terminal and the node socket's viewers.
#pragma once
#include "node_socket/screen_image.h"

namespace sysop_terminal {

node_socket::ScreenImage currentScreen();

}  // namespace sysop_terminal
