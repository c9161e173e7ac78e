#include "sysop_terminal/host_keys.h"

#include <deque>

#include "pc/keyboard.h"

namespace sysop_terminal {
namespace {

std::deque<std::uint16_t> waiting;

void feed() {
    while (!waiting.empty() && pc::pushKey(waiting.front())) waiting.pop_front();
}

}  // namespace

bool hostKeyRoom() { return waiting.size() < hostKeyLimit; }

void typeKey(std::uint16_t code) {
    // A machine reset clears the hook: it goes in with every key.
    pc::setKeyRefill(feed);
    if (waiting.size() < hostKeyLimit) waiting.push_back(code);
    feed();
}

void resetHostKeys() { waiting.clear(); }

}  // namespace sysop_terminal
