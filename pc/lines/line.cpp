#include "pc/lines/line.h"

#include "pc/machine.h"

namespace pc {

Nanos Line::nextDeadline() const { return never; }

bool Line::hostPolled(std::span<const pollfd> fds) {
    for (auto& p : fds)
        if (p.revents) {
            hostReady();
            return true;
        }
    return false;
}

}  // namespace pc
