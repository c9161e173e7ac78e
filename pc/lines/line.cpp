#include "pc/lines/line.h"

#include "pc/machine.h"

namespace pc {

namespace detail {
std::uint64_t lineChanges = 0;
}  // namespace detail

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
