// What every fuzz target stands on: a fresh emulated PC on the manual clock,
// and a scratch BBS on disk for the door to start up and shut down on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/lines/loopback_line.h"
#include "pc/uart.h"

namespace fuzzing {

void freshMachine();

// The scratch BBS (made once per process, the current directory its door
// folder): node 1 with a local caller unless told otherwise.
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

// Runs `body` until the program ends (or body returns).
template <class F>
void untilEnd(F body) {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace fuzzing
