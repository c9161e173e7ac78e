// Sysop chat: both sides type into one shared line shown on both screens.
#pragma once

namespace sysop {

// Holds the chat while chatActive is set (the poll starts and ends it on
// F1 and Esc), or only writes the closing text when it is clear.
void sysopChat();

}  // namespace sysop
