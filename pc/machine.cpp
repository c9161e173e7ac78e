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
namespace detail {
int ownWaits = 0;
bool devicesUnsettled = false;
Nanos lastAdvance = -1;
bool advancing = false;
bool hostEventSinceAdvance = false;
bool heldAtAdvance = false;
std::uint64_t lineChanges = 0;
std::uint64_t lineChangesAtAdvance = 0;
}  // namespace detail
using detail::advancing;
using detail::heldAtAdvance;
using detail::hostEventSinceAdvance;
using detail::lastAdvance;
using detail::lineChangesAtAdvance;

namespace {

constexpr int waitsBeforeIdle = 8;
// With nothing due and nothing said, the machine still wakes once a second.
constexpr Nanos longestSleep = nanosPerSecond;
// How often the end looks whether the caller has taken what was sent.
constexpr Nanos endLook = 2'000'000;
// The tick reads of one poll (the time rules read the count a few times).
constexpr int tickReadsOfAPoll = 8;
// Arrivals the main flow may be owed at most: more than a driver's ring holds.
constexpr int mostArrivals = 4096;

std::vector<Device*> devices;
int waits = 0;       // the main flow's looks that found nothing new
int spinWaits = 0;   // the same with interrupts off
// Characters and keys that came for the main flow and that no key check has
// accounted for yet, and the tick reads still counted with a poll that made
// progress.
int arrivals = 0;
int readsOfProgress = 0;
// Since the machine last slept or handed back to the main flow at an
// event: the earliest tick (see tickIndexAt) a wait of the kit's said it has
// something to do at; since it last slept: whether a loop read the tick count without saying
// (each new tick wakes it), and whether the main flow looked at the
// keyboard (one that waits on neither, saying nothing, with nothing on its
// way out, may watch the clock in ways the machine cannot see: each new tick
// wakes it too).
constexpr std::int64_t noTick = std::numeric_limits<std::int64_t>::max();
std::int64_t awaited = noTick;
bool readUnsaid = false;
bool keyChecked = false;
std::function<bool()> idleHook;
Nanos hookedWake = never;  // where the idle the hook scripts would have slept to
// While the machine catches up on what fell due as it slept, the clock is
// held at the last event taken.
bool catchingUp = false;
// The main flow was just handed back at an event: its next safe point shows
// that event before time moves on.
bool handedBack = false;
// hostEventSinceAdvance: the host told a device something (its descriptors
// were polled, it was attached): the next safe point brings them all up to
// date.
// Something came since the last idle looked (an interrupt's service left a
// character in the driver's ring, a key was typed): the main flow may not
// have seen it yet.
bool cameSinceIdle = false;

// The next event of any device after `t`, the next the main flow must meet
// at its own time (a new BIOS tick is one: the count is worked out when it
// is read, but a flow that waits on it sees each tick come), and the next
// that must wake the host (no tick does: a waiting door wakes once a second).
Nanos nextEvent(Nanos t) {
    Nanos d = nextTickAt();
    for (auto* dev : devices)
        if (auto next = dev->nextDeadline(); next > t) d = std::min(d, next);
    return d;
}

Nanos nextMeet(Nanos t) {
    Nanos d = nextTickAt();
    for (auto* dev : devices)
        if (auto next = dev->meetDeadline(); next > t) d = std::min(d, next);
    return d;
}

bool outputPending() {
    return std::any_of(devices.begin(), devices.end(), [](auto* d) { return d->outputPending(); });
}

// What the main flow said and read since the machine last slept, and the
// devices' own deadlines.
Nanos nextWake(Nanos t) {
    Nanos d = t + longestSleep;
    if (auto at = awaited != noTick ? tickIndexStart(awaited) : never; at != never) d = at;
    bool onTheClock = readUnsaid || (awaited == noTick && !keyChecked && !outputPending());
    if (onTheClock) d = std::min(d, nextTickAfter(t));
    for (auto* dev : devices)
        if (auto next = dev->wakeDeadline(); next > t) d = std::min(d, next);
    return d;
}

// Takes the events due by the clock's own time one by one, each at its own
// time; for a main flow, stops early, with the clock still held, at one it
// must meet. Back level with the clock, the host gets what the lines carried.
// A host signal waits for the main flow's own safe point: its handler is a
// main flow of its own, which must not run (and idle) inside the catch-up.
void catchUp(bool forMainFlow) {
    struct Flag {
        Flag() { catchingUp = true; }
        ~Flag() { catchingUp = false; }
    };
    {
        Flag flag;
        for (;;) {
            auto at = now();
            auto next = nextEvent(at);
            if (!clockReached(next)) {
                releaseClock();
                break;
            }
            bool handOver = forMainFlow && next >= nextMeet(at);
            holdClockAt(next);
            safePointWithoutBreak();
            if (handOver) {
                // What the flow said before is behind it now: it says again.
                awaited = noTick;
                handedBack = true;
                return;
            }
        }
    }
    if (forMainFlow)
        safePoint();
    else
        safePointWithoutBreak();
}

// A processor spinning with interrupts off, or a wait met while the machine
// catches up: nothing is delivered and nobody sleeps, but time goes on to
// the next device event (through what fell due, one event at a time, while
// the clock is held), so what is waited for comes at its own time.
void passTime() {
    auto t = now();
    auto next = nextEvent(t);
    if (clockHeld()) {
        if (clockReached(next)) {
            holdClockAt(next);
            return;
        }
        releaseClock();
    }
    if (manualClock()) advanceClockTo(next);
}

// A main flow handed back behind the clock meets the events that fell due
// meanwhile one per safe point, in order, until it is level again; a new
// BIOS tick, though, only once it waits again (its idle hands it over there):
// the count a busy flow reads does not race ahead of what it does.
void stepHeldClock() {
    auto next = nextEvent(now());
    if (!clockReached(next))
        releaseClock();
    else if (next < nextTickAt())
        holdClockAt(next);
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

void attachDevice(Device* device) {
    devices.push_back(device);
    hostEventSinceAdvance = true;
}

void detachDevice(Device* device) { devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end()); }

void safePointAtLength() {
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
        // Nothing new at the time the devices were last brought up to,
        // unless a device says so, the host told of something, a line was
        // changed from outside, or the host is met for the first time at it
        // (the last advance was taken with the clock held).
        if (!devicesSettled(t)) {
            // A device that meets a want of memory leaves the machine able
            // to move on.
            struct Advancing {
                Advancing() { advancing = true; }
                ~Advancing() { advancing = false; }
            };
            {
                Advancing during;
                for (auto* d : devices) d->advance(t);
            }
            lastAdvance = t;
            refreshBiosClock(t);
            detail::devicesUnsettled = false;
            hostEventSinceAdvance = false;
            lineChangesAtAdvance = detail::lineChanges;
            heldAtAdvance = clockHeld();
        }
    }
    deliverInterrupts();
}

Nanos safePointTime() { return lastAdvance; }

void interruptPoint() {
    deliverInterrupts();
    if (interruptsEnabled()) deliverHostSignal();
}

void noteProgress() {
    // What an interrupt service finds tells nothing about the main flow.
    if (interruptsEnabled()) waits = 0;
    spinWaits = 0;
}

void noteArrival() {
    cameSinceIdle = true;
    if (arrivals < mostArrivals) ++arrivals;
}

void noteKeyCheck(bool found) {
    keyChecked = true;
    // A key found is one that came; a check that finds none while something
    // came that no check has accounted for belongs to a poll that took it
    // from the driver's ring (a poll takes one key at a time).
    if (found || arrivals > 0) {
        if (arrivals > 0) --arrivals;
        noteProgress();
        readsOfProgress = tickReadsOfAPoll;
        return;
    }
    readsOfProgress = 0;
    noteWaiting();
}

void noteTickRead(bool same) {
    if (detail::ownWaits == 0 && interruptsEnabled()) readUnsaid = true;
    if (!same) return;
    // The time rules of a poll that took a key, and a read right after it.
    if (readsOfProgress > 0 && interruptsEnabled()) {
        --readsOfProgress;
        return;
    }
    noteWaiting();
}

void awaitTickIndex(std::int64_t index) { awaited = std::min(awaited, index); }

void noteWaiting() {
    // Only the main flow waits with the interrupt flag set; with it clear
    // (an interrupt service, a driver's critical section) the processor
    // only spins, and what it waits for is at most a character time away.
    int& count = interruptsEnabled() ? waits : spinWaits;
    if (++count >= waitsBeforeIdle) {
        count = 0;
        idle();
    }
}

namespace {

// Waits up to `wait` for the devices' host descriptors; each device then
// learns what its own showed, ready or not.
void pollHost(Nanos wait) {
    static std::vector<pollfd> fds;
    static std::vector<std::size_t> firsts;
    fds.clear();
    firsts.clear();
    for (auto* d : devices) {
        firsts.push_back(fds.size());
        d->addPollFds(fds);
    }
    timespec timeout{static_cast<time_t>(wait / nanosPerSecond), static_cast<long>(wait % nanosPerSecond)};
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    clockSlept();
    hostEventSinceAdvance = true;
    if (ready < 0) return;
    // A device may leave the machine meanwhile; those that stay are told.
    auto polled = devices;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        auto end = i + 1 < polled.size() ? firsts[i + 1] : fds.size();
        if (end > firsts[i]) polled[i]->hostPolled(std::span<const pollfd>(fds.data() + firsts[i], end - firsts[i]));
    }
}

// Sleeps (real clock) or moves time (manual clock) to the next wake deadline
// after `t` (`most` at the latest), or until a host descriptor is ready.
void sleepToNextWake(Nanos t, Nanos most = never) {
    // A deadline already passed belongs to a device that is held (a slow
    // caller, a full receiver): it waits for an event, not for time.
    // The events before the next wake deadline wait for it.
    Nanos wake = std::min(nextWake(t), most == never ? never : t + most);
    awaited = noTick;
    readUnsaid = keyChecked = false;
    for (auto* d : devices) d->beforeSleep();
    if (manualClock()) {
        // A test that scripts the idle acts between any two events.
        hookedWake = std::max(wake, t + 1);
        if (!idleHook)
            advanceClockTo(hookedWake);
        else if (!idleHook())
            advanceClockTo(std::max(nextEvent(t), t + 1));
    } else {
        pollHost(std::max<Nanos>(wake - t, 0));
    }
}

}  // namespace

void idle() {
    if (!interruptsEnabled() || catchingUp) {
        passTime();
        return;
    }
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
    // The program has ended: a host signal, whether it came now or while the
    // door was shutting down, only ends the wait (and wakes its sleep at once).
    // No main flow is left to hand back to.
    if (clockHeld()) catchUp(false);
    for (;;) {
        auto t = now();
        safePointWithoutBreak();
        if (!outputPending() || t >= end || hostSignalRaised()) return;
        sleepToNextWake(t, endLook);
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
        Nanos wait = longestSleep, t = now();
        for (auto* d : devices)
            if (auto next = d->wakeDeadline(); next > t) wait = std::min(wait, next - t);
        for (auto* d : devices) d->beforeSleep();
        pollHost(wait);
        t = now();
        for (auto* d : devices) d->advance(t);
    }
    advancing = wasAdvancing;
    releaseBiosTicks();
}

void setIdleHook(std::function<bool()> hook) { idleHook = std::move(hook); }

Nanos wakeWithoutHook() { return hookedWake; }

void resetMachine() {
    devices.clear();
    waits = 0;
    spinWaits = 0;
    arrivals = 0;
    readsOfProgress = 0;
    awaited = noTick;
    readUnsaid = keyChecked = false;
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
