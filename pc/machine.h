// The emulated PC's heartbeat: safe points at which hardware moves, devices
// with deadlines, and idling without spinning a core.
#pragma once
#include <poll.h>

#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "pc/clock.h"
#include "pc/interrupts.h"

namespace pc {

constexpr Nanos never = std::numeric_limits<Nanos>::max();

namespace detail {
extern int ownWaits;  // how deep in the kit's own waits the main flow is
// The time the devices were last brought up to, and whether anything came
// since that a safe point at the same time must see: read inline at the
// safe points of code with interrupts off (an interrupt service).
extern Nanos lastAdvance;
extern bool advancing;
extern bool hostEventSinceAdvance;
extern bool heldAtAdvance;
// Every line's outside changes together, and their count at the last advance.
extern std::uint64_t lineChanges;
extern std::uint64_t lineChangesAtAdvance;
// A device has something due at the time the devices were last brought up
// to (a register access made room or changed its format): the next safe
// point brings them up to date even at that time.
extern bool devicesUnsettled;
}  // namespace detail

// A piece of hardware that moves with time or with host descriptors.
//
// Three kinds of time: every event of a device (`nextDeadline`), taken one
// by one in time order; of those, the ones the main flow must meet at their
// own time (`meetDeadline`: the machine hands back to it there, with the
// clock held, when it catches up); and the ones the host must be woken for
// (`wakeDeadline`: the caller or the sysop would see the difference). What
// falls due between two wake-ups is taken at the next one, each event still
// at its own time.
class Device {
public:
    virtual ~Device() = default;
    // Process everything due up to `now`: characters, lines, host I/O.
    virtual void advance(Nanos now) = 0;
    // When the device next needs `advance` without any host event.
    virtual Nanos nextDeadline() const { return never; }
    // The next of those events that the main flow must meet at its own time.
    virtual Nanos meetDeadline() const { return nextDeadline(); }
    // The next of those events that must wake the host.
    virtual Nanos wakeDeadline() const { return meetDeadline(); }
    // Host descriptors whose events should wake an idle machine.
    virtual void addPollFds(std::vector<pollfd>& fds) const { (void)fds; }
    // The machine polled the descriptors of addPollFds: `fds` holds them
    // with what the host reported (by default: something did, look again).
    virtual void hostPolled(std::span<const pollfd> fds) {
        for (auto& p : fds)
            if (p.revents) {
                hostReady();
                return;
            }
    }
    // One of the descriptors of addPollFds is ready.
    virtual void hostReady() {}
    // The machine is about to sleep: what waits for the host goes now.
    virtual void beforeSleep() {}
    // Characters still on their way out (in a transmitter, a host queue, or
    // the BBS's own buffers while the caller has not taken them).
    virtual bool outputPending() const { return false; }
};

void attachDevice(Device* device);
void detachDevice(Device* device);

// Whether the devices have nothing new since they were last brought up to
// the time it is (see safePointWithoutBreak).
inline bool devicesSettled(Nanos t) {
    using namespace detail;
    return t == lastAdvance && !devicesUnsettled && !hostEventSinceAdvance && lineChanges == lineChangesAtAdvance &&
           (clockHeld() || !heldAtAdvance);
}

// Devices advance and, with the interrupt flag set, pending interrupts are
// delivered, and then a pending host signal (which may end the program).
// With the flag clear and nothing new at the same time there is nothing to
// do, which an interrupt service's many port accesses find at once.
void safePointAtLength();
inline void safePoint() {
    if (!interruptsEnabled() && !detail::advancing && devicesSettled(now())) return;
    safePointAtLength();
}
// The same without the host signal: for turning the interrupt flag back on,
// which happens where the program cannot end (a guard's destructor).
void safePointWithoutBreak();

// The time the devices were last brought up to, at the last safe point.
Nanos safePointTime();

// Pending interrupts are delivered (then a host signal) without moving the
// hardware: what an instruction raised is taken right after it.
void interruptPoint();

// The main flow met something new (a key arrived, a register it reads
// changed); with interrupts off, the code that runs so.
void noteProgress();
// Something came for the main flow outside its own looks: a character an
// interrupt service took from a UART into the driver's ring, a key in the
// BIOS buffer. Each one gives the main flow one more round of looking before
// the machine sleeps (a poll takes one key), and the next idle hands back at
// once, as after an interrupt.
void noteArrival();
// The main flow found nothing new (no key, the same tick, the same register).
// Repeated waiting with no progress idles the machine until its next deadline.
// With interrupts off it only lets time pass (see idle).
void noteWaiting();
// The main flow's key check: found a key, or found none. A check that finds
// none while arrivals are still unaccounted for is progress (the poll that
// made it took a character from the driver's ring), and so are the tick
// reads that follow it.
void noteKeyCheck(bool found);
// A read of the BIOS tick count; `same` when it shows the tick it showed last.
void noteTickRead(bool same);

// The kit's own waits (the input poll, a timer's test) read the BIOS tick
// count inside one of these and say which tick they next have something to
// do at (awaitTick, pc/bios.h): the machine sleeps no longer than that, or than a
// second when nothing was said. A read outside any is a loop's that has
// not said when it waits: the machine wakes it at each tick.
class OwnWait {
public:
    OwnWait() { ++detail::ownWaits; }
    ~OwnWait() { --detail::ownWaits; }
    OwnWait(const OwnWait&) = delete;
    OwnWait& operator=(const OwnWait&) = delete;
};
// The main flow has something to do at the tick `index` (see tickIndexAt):
// the machine sleeps no later than its start.
void awaitTickIndex(std::int64_t index);

// Sleeps (real clock) or moves time (manual clock) to the next wake deadline
// (the time a wait of the kit's said, a new tick for a loop that reads the
// count without saying, at most a second when nothing was said), then takes every device
// event that fell due meanwhile in time order, each at its own time, handing
// back to the main flow at the first one it must meet (a new BIOS tick is
// one). Only the main flow with the interrupt flag set idles so, and never
// inside a catch-up: code with interrupts off (an interrupt service) spins,
// and the time goes on to the next device event with nothing delivered and
// no sleep (the holding register it waits for empties within a character
// time).
void idle();

// When the program has ended: the hardware goes on until what it was sending
// has left and reached the caller (a UART shifts out its last characters
// after the port is closed, a slow caller takes what the host still holds),
// for at most `limit`; a host signal ends the wait at once. Nothing tells
// when the caller has taken the last of it, so the end looks every few
// milliseconds.
void finishOutput(Nanos limit = 30 * nanosPerSecond);

// Waits for something outside the program (a caller to answer) until
// `done` says it is there or a host signal is pending. The program stands
// still meanwhile: no interrupts, and the BIOS tick count does not move;
// devices go on serving the host (the sysop's screen, viewers).
void waitOnHost(const std::function<bool()>& done);

// Tests can script what happens when a manual machine idles (a key arrives,
// a line drops); a hook that returns false leaves the machine to move its
// clock to the next device event, so the script acts between any two.
void setIdleHook(std::function<bool()> hook);
// In a hook: the time the machine would have slept to without it (a hook
// that moves the clock there and returns true lets the machine idle as it
// does unscripted).
Nanos wakeWithoutHook();

// A fresh machine: memory, interrupts, controllers, BIOS, keyboard, devices.
void resetMachine();

}  // namespace pc
