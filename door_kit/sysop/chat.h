// Sysop chat: both sides type into one shared line shown on both screens.
#pragma once

namespace sysop {

void sysopChat();

}  // namespace sysop
