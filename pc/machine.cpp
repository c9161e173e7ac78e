#include "pc/machine.h"

#include <algorithm>
#include <utility>

#include "pc/bios.h"
#include "pc/dos_handles.h"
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
// While the machine catches up on what fell due as it slept, the clock is
// held at the last event taken.
bool catchingUp = false;
// The main flow was just handed back at an event: its next safe point shows
// that event before time moves on.
bool handedBack = false;
Nanos lastAdvance = -1;
std::uint64_t accessesAtAdvance = 0;
// Something came since the last idle looked (an interrupt's service left a
// character in the driver's ring, a key was typed): the main flow may not
// have seen it yet.
bool cameSinceIdle = false;

// The next event of any device after `t`, and the next the main flow must
// meet at its own time (a new BIOS tick is one).
Nanos nextEvent(Nanos t) {
    Nanos d = nextTickAt();
    for (auto* dev : devices)
        if (auto next = dev->nextDeadline(); next > t) d = std::min(d, next);
    return d;
}

Nanos nextWake(Nanos t) {
    Nanos d = nextTickAt();
    for (auto* dev : devices)
        if (auto next = dev->wakeDeadline(); next > t) d = std::min(d, next);
    return d;
}

// Takes the events due by the clock's own time one by one, each at its own
// time; for a main flow, stops early, with the clock still held, at one it
// must meet. Back level with the clock, the host gets what the lines carried.
void catchUp(bool forMainFlow) {
    struct Flag {
        Flag() { catchingUp = true; }
        ~Flag() { catchingUp = false; }
    };
    auto step = forMainFlow ? safePoint : safePointWithoutBreak;
    {
        Flag flag;
        for (;;) {
            auto at = now();
            auto next = nextEvent(at);
            if (next > clockNow()) {
                releaseClock();
                break;
            }
            bool handOver = forMainFlow && next >= nextWake(at);
            holdClockAt(next);
            step();
            if (handOver) {
                handedBack = true;
                return;
            }
        }
    }
    step();
}

// A main flow handed back behind the clock meets the events that fell due
// meanwhile one per safe point, in order, until it is level again.
void stepHeldClock() {
    auto next = nextEvent(now());
    if (next <= clockNow())
        holdClockAt(next);
    else
        releaseClock();
}

void deliverInterrupts() {
    while (interruptsEnabled()) {
        int vector = acknowledgeInterrupt();
        if (vector < 0) break;
        dispatchInterrupt(static_cast<std::uint8_t>(vector));
        cameSinceIdle = true;
    }
}

}  // namespace

void attachDevice(Device* device) { devices.push_back(device); }

void detachDevice(Device* device) { devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end()); }

void safePoint() {
    safePointWithoutBreak();
    if (interruptsEnabled()) deliverHostSignal();
}

void safePointWithoutBreak() {
    if (clockHeld() && !catchingUp && !advancing && interruptsEnabled()) {
        if (handedBack)
            handedBack = false;
        else
            stepHeldClock();
    }
    if (!advancing) {
        auto t = now();
        // While the clock is held nothing outside moves: without a port
        // access there is nothing new at the same time.
        bool idleRepeat = clockHeld() && t == lastAdvance && portAccesses() == accessesAtAdvance;
        if (!idleRepeat) {
            advancing = true;
            updateBiosClock(t);
            for (auto* d : devices) d->advance(t);
            advancing = false;
            lastAdvance = t;
            accessesAtAdvance = portAccesses();
        }
    }
    deliverInterrupts();
}

void interruptPoint() {
    deliverInterrupts();
    if (interruptsEnabled()) deliverHostSignal();
}

void noteProgress() { waits = 0; }

void noteArrival() { cameSinceIdle = true; }

void noteWaiting() {
    if (++waits >= waitsBeforeIdle) {
        waits = 0;
        idle();
    }
}

namespace {

// Sleeps (real clock) or moves time (manual clock) to the next wake deadline
// after `t`, or until a host descriptor is ready.
void sleepToNextWake(Nanos t) {
    // A deadline already passed belongs to a device that is held (a slow
    // caller, a full receiver): it waits for an event, not for time.
    // The events before the next wake deadline wait for it.
    Nanos wake = nextWake(t);
    if (manualClock()) {
        // A test that scripts the idle acts between any two events.
        if (!idleHook)
            advanceClockTo(std::max(wake, t + 1));
        else if (!idleHook())
            advanceClockTo(std::max(nextEvent(t), t + 1));
    } else {
        static std::vector<pollfd> fds;
        fds.clear();
        for (auto* d : devices) d->addPollFds(fds);
        Nanos wait = std::clamp<Nanos>(wake - t, 0, longestSleep);
        timespec timeout{static_cast<time_t>(wait / nanosPerSecond), static_cast<long>(wait % nanosPerSecond)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) > 0)
            for (auto* d : devices) d->hostReady();
    }
}

}  // namespace

void idle() {
    handedBack = false;
    if (clockHeld()) {
        catchUp(true);
        return;
    }
    // Bring every device up to now first: what is still due at or before `t`
    // afterwards is held, not late.
    auto t = now();
    safePoint();
    // As HLT after an interrupt: what came since the last idle (a character
    // between two of the main flow's looks, or just now) ends the wait
    // before it begins. The main flow gets a full round of waiting to see
    // it; asleep, it would not before the next wake, a screen refresh or a
    // BIOS tick away.
    if (std::exchange(cameSinceIdle, false)) return;
    sleepToNextWake(t);
    // What fell due while the machine slept, in time order.
    holdClockAt(t);
    catchUp(true);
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
    // No main flow is left to hand back to.
    if (clockHeld()) catchUp(false);
    for (;;) {
        auto t = now();
        safePointWithoutBreak();
        if (!pending() || t >= end || hostSignalRaised()) return;
        sleepToNextWake(t);
        holdClockAt(t);
        catchUp(false);
    }
}

void waitOnHost(const std::function<bool()>& done) {
    // The host's own time from here: what the program left behind it is
    // taken as it comes.
    releaseClock();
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
    releaseClock();
    catchingUp = false;
    handedBack = false;
    cameSinceIdle = false;
    lastAdvance = -1;
    idleHook = nullptr;
    resetMemory();
    resetIoBus();
    resetInterrupts();
    resetPic();
    resetBios();
    resetKeyboard();
    resetHostStatus();
    resetDosHandles();
}

}  // namespace pc
