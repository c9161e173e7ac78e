#include "pc/lines/descriptor_state.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>

namespace pc {
namespace {

// Signals whose default action ends the process, apart from the real-time
// ones. SIGHUP, SIGTERM and SIGINT end the door as it ends itself (its own
// handlers are there before any line), and the door ignores SIGPIPE and
// SIGXFSZ; a signal that is not at its default action is left alone.
constexpr int endingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                 SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

struct Kept {
    volatile std::sig_atomic_t used = 0;
    int inFd = -1, outFd = -1;
    int inFlags = -1, outFlags = -1;
    bool hasModes = false;
    termios modes{};
    char leave[128]{};
    std::size_t leaveLength = 0;
};

// One for each serial port the PC has, and the sysop's terminal.
Kept kept[9];
struct sigaction before[NSIG];
bool guarding = false;

// Both states were taken before either descriptor was changed, so where the
// two are one open file description they hold the same flags.
void putBack(const Kept& k) {
    if (k.hasModes) tcsetattr(k.inFd, TCSANOW, &k.modes);
    if (k.outFlags >= 0 && k.outFd != k.inFd) fcntl(k.outFd, F_SETFL, k.outFlags);
    if (k.inFlags >= 0) fcntl(k.inFd, F_SETFL, k.inFlags);
}

// A fault that the kernel raised for an instruction comes again when the
// instruction is retried.
bool retriedFault(int signal, const siginfo_t* info) {
    return info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL);
}

void onSuddenEnd(int signal, siginfo_t* info, void*) {
    for (const auto& k : kept) {
        if (!k.used) continue;
        if (k.leaveLength > 0) {
            [[maybe_unused]] auto written = write(k.outFd, k.leave, k.leaveLength);
        }
        putBack(k);
    }
    // The signal goes on to what was there before: the default action ends
    // the process as it would have. A fault comes again when its instruction
    // is retried; any other signal (sent, or the kernel's own: a timer, a
    // limit, a trap) is raised again, to come once the handler returns.
    sigaction(signal, &before[signal], nullptr);
    if (!retriedFault(signal, info)) raise(signal);
}

void guard(int signal, const struct sigaction& handler) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return;
    before[signal] = now;
    sigaction(signal, &handler, nullptr);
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
    for (int s : endingSignals) guard(s, a);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) guard(s, a);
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
        k.leaveLength = 0;
        guardSuddenEnds();
        // The handler sees the entry only once it is whole.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        k.used = 1;
        return h;
    }
    return -1;
}

bool setLeaveSequence(int handle, std::string_view bytes) {
    if (handle < 0 || bytes.size() > sizeof kept[handle].leave) return false;
    auto& k = kept[handle];
    // Not seen half-written by the handler.
    k.leaveLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::copy(bytes.begin(), bytes.end(), k.leave);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k.leaveLength = bytes.size();
    return true;
}

void restoreDescriptorState(int handle) {
    if (handle < 0) return;
    putBack(kept[handle]);
    kept[handle].used = 0;
}

}  // namespace pc
