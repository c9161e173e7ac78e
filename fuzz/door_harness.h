// What every fuzz target stands on: a fresh emulated PC on the manual clock,
// a scratch BBS on disk for the door to start up and shut down on, and the
// door run in process, in its folder, until it ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/lines/loopback_line.h"
#include "pc/uart.h"

namespace fuzzing {

// Every module of the door in its start state, the sysop at the keyboard
// doing nothing.
void freshMachine();

// The scratch BBS, made once per process in a fresh folder under $TMPDIR
// (a memory file system when there is one) and removed when the process ends:
// node 1 with a local caller unless told otherwise.
struct ScratchBbs {
    std::string root;
    std::string config, user, settings, wisdom;  // file contents
    void write() const;
};
ScratchBbs& scratchBbs();

// Sets a named field of the caller record or node configuration in `bytes`.
void setUser(std::string& bytes, const char* field, const char* value);
void setConfig(std::string& bytes, const char* field, const char* value);

// A caller on COM2 behind the loopback line.
struct RemoteLine {
    pc::LoopbackLine* line;
    std::unique_ptr<pc::Uart> uart;
};
RemoteLine attachCaller();

// The sysop answers whatever waits for a key: each time the machine idles,
// `key` (character low, scan code high) is pressed. 0 leaves the keyboard
// alone.
void sysopAnswers(std::uint16_t key);

// What else happens each time the machine idles (a caller sends or reads);
// `act` returns true when the host side has something for the machine (a
// socket that became readable), which wakes it after the idle span below
// (so it must be set) instead of at its next deadline.
void whenIdle(std::function<bool()> act);

// Each idle moves the clock at least `span` (or to the next deadline, if
// later and nothing woke the machine): a UART then moves a FIFO's worth of
// characters at once instead of one per idle, which is where a remote door
// spends its time. Character times and deadlines keep their meaning; only
// the machine sleeps longer.
void idleAtLeast(pc::Nanos span);
// Sixteen characters (a 16550A's FIFO) at 115200 bit/s.
constexpr pc::Nanos fifoAtFullSpeed = 16 * 10 * pc::nanosPerSecond / 115200;

// While it lives, the current directory is the door's folder; then it is the
// folder the fuzzer was started in again, so relative corpus paths keep
// their meaning.
struct InDoorFolder {
    InDoorFolder();
    ~InDoorFolder();
    InDoorFolder(const InDoorFolder&) = delete;
    InDoorFolder& operator=(const InDoorFolder&) = delete;
};

// Runs `body` until the program ends (or body returns).
template <class F>
void untilEnd(F body) {
    try {
        body();
    } catch (...) {
    }
}

// The lowest descriptor number that is free now.
int lowestFreeDescriptor();
// A run must give back every descriptor it took, or a long search runs out of
// them: a descriptor left open where `lowestFree` was free before the run is
// a finding (the message names the file).
void expectNothingLeftOpen(int lowestFree);

// The same in the door's folder, checking that the door closed what it opened.
template <class F>
void runDoor(F body) {
    int lowestFree = lowestFreeDescriptor();
    {
        InDoorFolder here;
        untilEnd(body);
    }
    expectNothingLeftOpen(lowestFree);
}

}  // namespace fuzzing
