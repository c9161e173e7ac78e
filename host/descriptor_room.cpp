#include "host/descriptor_room.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace host {
namespace {

// How many descriptors can be had now, up to descriptorsAhead: taken and
// given back.
int freeDescriptors() {
    std::array<int, descriptorsAhead> taken{};
    int n = 0;
    for (; n < descriptorsAhead; ++n) {
        // An event counter needs no file: any folder may be missing.
        taken[static_cast<std::size_t>(n)] = n == 0 ? eventfd(0, EFD_CLOEXEC) : fcntl(taken[0], F_DUPFD_CLOEXEC, 0);
        if (taken[static_cast<std::size_t>(n)] < 0) break;
    }
    for (int i = 0; i < n; ++i) close(taken[static_cast<std::size_t>(i)]);
    return n;
}

}  // namespace

bool roomForDescriptors(std::string& error) {
    int free = freeDescriptors();
    if (free >= descriptorsAhead) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        auto wanted = limit.rlim_cur + static_cast<rlim_t>(descriptorsAhead - free);
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) free = freeDescriptors();
        if (free >= descriptorsAhead) return true;
    }
    error = "too few file descriptors for the call and its end: " + std::to_string(free) + " free of the " +
            std::to_string(descriptorsAhead) + " it needs (ulimit -n " +
            (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur)) + ")";
    return false;
}

}  // namespace host
