// Keys from the sysop's terminal and the viewer that holds the keyboard wait
// here, in order, for room in the BIOS keyboard buffer (which keeps its 15
// places, as a PC's does): a paste or fast typing arrives whole. While this
// queue is full too, the terminal and the viewer leave their keys unread
// where they are, so nothing is lost and memory stays bounded.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sysop_terminal {

constexpr std::size_t hostKeyLimit = 4096;

// Whether another key can be taken from a terminal or a socket now.
bool hostKeyRoom();
// Queues a key behind those already waiting (straight into the BIOS buffer
// when none wait). Only called with room.
void typeKey(std::uint16_t code);

void resetHostKeys();

}  // namespace sysop_terminal
