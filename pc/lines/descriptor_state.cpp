#include "pc/lines/descriptor_state.h"

#include <fcntl.h>
#include <termios.h>

#include <atomic>
#include <csignal>
#include <iterator>

namespace pc {
namespace {

// Signals whose default action ends the process without the door's own end:
// SIGHUP, SIGTERM and SIGINT end the door as it ends itself.
constexpr int suddenEnds[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                              SIGSEGV, SIGSYS, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM};

struct Kept {
    volatile std::sig_atomic_t used = 0;
    int inFd = -1, outFd = -1;
    int inFlags = -1, outFlags = -1;
    bool hasModes = false;
    termios modes{};
};

// One for each serial port the PC has.
Kept kept[8];
struct sigaction before[std::size(suddenEnds)];
bool guarding = false;

// Both states were taken before either descriptor was changed, so where the
// two are one open file description they hold the same flags.
void putBack(const Kept& k) {
    if (k.hasModes) tcsetattr(k.inFd, TCSANOW, &k.modes);
    if (k.outFlags >= 0 && k.outFd != k.inFd) fcntl(k.outFd, F_SETFL, k.outFlags);
    if (k.inFlags >= 0) fcntl(k.inFd, F_SETFL, k.inFlags);
}

void onSuddenEnd(int signal, siginfo_t* info, void*) {
    for (const auto& k : kept)
        if (k.used) putBack(k);
    // The signal goes on to what was there before: the default action ends
    // the process as it would have. A fault comes again when its instruction
    // is retried; a signal that was sent (kill, abort) is sent again.
    for (std::size_t i = 0; i < std::size(suddenEnds); ++i)
        if (suddenEnds[i] == signal) sigaction(signal, &before[i], nullptr);
    if (info->si_code <= 0) raise(signal);
}

// Only signals left at their default action: one that is ignored stays
// ignored, and a handler someone else put there (a sanitizer's) keeps it.
void guardSuddenEnds() {
    if (guarding) return;
    guarding = true;
    struct sigaction a {};
    a.sa_sigaction = onSuddenEnd;
    a.sa_flags = SA_SIGINFO;
    sigemptyset(&a.sa_mask);
    for (std::size_t i = 0; i < std::size(suddenEnds); ++i) {
        struct sigaction now {};
        if (sigaction(suddenEnds[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
            now.sa_handler != SIG_DFL)
            continue;
        before[i] = now;
        sigaction(suddenEnds[i], &a, nullptr);
    }
}

}  // namespace

int keepDescriptorState(int inFd, int outFd, bool modes) {
    for (int h = 0; h < static_cast<int>(std::size(kept)); ++h) {
        auto& k = kept[h];
        if (k.used) continue;
        k.inFd = inFd;
        k.outFd = outFd;
        k.inFlags = fcntl(inFd, F_GETFL);
        k.outFlags = fcntl(outFd, F_GETFL);
        k.hasModes = modes && tcgetattr(inFd, &k.modes) == 0;
        guardSuddenEnds();
        // The handler sees the entry only once it is whole.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        k.used = 1;
        return h;
    }
    return -1;
}

void restoreDescriptorState(int handle) {
    if (handle < 0) return;
    putBack(kept[handle]);
    kept[handle].used = 0;
}

}  // namespace pc
