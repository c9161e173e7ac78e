// The processor's interrupt flag and the interrupt vector table.
#pragma once
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

bool interruptsEnabled();
// cli / sti. Turning the flag back on is a safe point.
void disableInterrupts();
void enableInterrupts();

// pushf; cli ... popf: code "with interrupts disabled" holds one of these.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool saved_;
};

// DOS get-vector (INT 21h AH=35h) and set-vector (AH=25h).
InterruptHandler getVector(std::uint8_t number);
void setVector(std::uint8_t number, InterruptHandler handler);

// The BIOS's handler for hardware interrupts nobody claimed: it acknowledges
// the controllers and returns.
void unclaimedInterrupt();

// Calls the handler of `vector` as the processor would: flag cleared for the
// handler's run and restored after it (IRET).
void dispatchInterrupt(std::uint8_t vector);

void resetInterrupts();

}  // namespace pc
