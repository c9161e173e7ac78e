#include "pc/machine.h"

#include <algorithm>

#include "pc/bios.h"
#include "pc/host_status.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/pic.h"

namespace pc {
namespace {

constexpr int waitsBeforeIdle = 8;
constexpr Nanos longestSleep = 55 * 1'000'000;  // one BIOS tick

std::vector<Device*> devices;
int waits = 0;
bool advancing = false;
std::function<bool()> idleHook;

}  // namespace

void attachDevice(Device* device) { devices.push_back(device); }

void detachDevice(Device* device) { devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end()); }

void safePoint() {
    safePointWithoutBreak();
    if (interruptsEnabled()) deliverHostSignal();
}

void safePointWithoutBreak() {
    if (!advancing) {
        advancing = true;
        auto t = now();
        updateBiosClock();
        for (auto* d : devices) d->advance(t);
        advancing = false;
    }
    while (interruptsEnabled()) {
        int vector = acknowledgeInterrupt();
        if (vector < 0) break;
        dispatchInterrupt(static_cast<std::uint8_t>(vector));
    }
}

void noteProgress() { waits = 0; }

void noteWaiting() {
    if (++waits >= waitsBeforeIdle) {
        waits = 0;
        idle();
    }
}

namespace {

// Sleeps (real clock) or moves time (manual clock) to the next deadline
// after `t`, or until a host descriptor is ready.
void sleepToNextDeadline(Nanos t) {
    // A deadline already passed belongs to a device that is held (a slow
    // caller, a full receiver): it waits for an event, not for time.
    Nanos deadline = nextTickAt();
    for (auto* d : devices)
        if (auto next = d->nextDeadline(); next > t) deadline = std::min(deadline, next);
    if (manualClock()) {
        if (!idleHook || !idleHook()) advanceClockTo(std::max(deadline, t + 1));
    } else {
        std::vector<pollfd> fds;
        for (auto* d : devices) d->addPollFds(fds);
        Nanos wait = std::clamp<Nanos>(deadline - t, 0, longestSleep);
        timespec timeout{static_cast<time_t>(wait / nanosPerSecond), static_cast<long>(wait % nanosPerSecond)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0)
            for (auto* d : devices) d->hostReady();
    }
}

}  // namespace

void idle() {
    // Bring every device up to now first: what is still due at or before `t`
    // afterwards is held, not late.
    auto t = now();
    safePoint();
    sleepToNextDeadline(t);
    safePoint();
}

void finishOutput(Nanos limit) {
    auto end = now() + limit;
    auto pending = [] {
        for (auto* d : devices)
            if (d->outputPending()) return true;
        return false;
    };
    // The program has ended: a host signal, whether it came now or while the
    // door was shutting down, only ends the wait (and wakes its sleep at once).
    for (;;) {
        auto t = now();
        safePointWithoutBreak();
        if (!pending() || t >= end || hostSignalRaised()) return;
        sleepToNextDeadline(t);
    }
}

void waitOnHost(const std::function<bool()>& done) {
    holdBiosTicks();
    bool wasAdvancing = advancing;
    advancing = true;  // no safe point inside: the program stands where it is
    while (!done() && !hostSignalPending()) {
        std::vector<pollfd> fds;
        for (auto* d : devices) d->addPollFds(fds);
        Nanos wait = longestSleep, t = now();
        for (auto* d : devices)
            if (auto next = d->nextDeadline(); next > t) wait = std::min(wait, next - t);
        timespec timeout{0, static_cast<long>(wait)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0)
            for (auto* d : devices) d->hostReady();
        t = now();
        for (auto* d : devices) d->advance(t);
    }
    advancing = wasAdvancing;
    releaseBiosTicks();
}

void setIdleHook(std::function<bool()> hook) { idleHook = std::move(hook); }

void resetMachine() {
    devices.clear();
    waits = 0;
    idleHook = nullptr;
    resetMemory();
    resetIoBus();
    resetInterrupts();
    resetPic();
    resetBios();
    resetKeyboard();
    resetHostStatus();
}

}  // namespace pc
