// The processor's interrupt flag and the interrupt vector table.
#pragma once
#include <cstdint>

namespace pc {

using InterruptHandler = void (*)();

namespace detail {
// The flag itself, read inline at every safe point; only the functions
// below change it.
extern bool interruptFlag;
}  // namespace detail

inline bool interruptsEnabled() { return detail::interruptFlag; }
// cli / sti. Turning the flag back on is a safe point.
void disableInterrupts();
void enableInterrupts();

// pushf; cli ... popf: code "with interrupts disabled" holds one of these.
// Memory that runs out at the safe point of its end is thrown (bad_alloc)
// at the main flow's next safe point instead.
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

// Runs the break interrupt's handler for a pending host signal (main flow,
// interrupts enabled); false when none is pending or one is being handled.
// Throws the bad_alloc an interrupt guard's end could not let out.
bool deliverHostSignal();

// Calls the handler of `vector` as the processor would: flag cleared for the
// handler's run and restored after it (IRET).
void dispatchInterrupt(std::uint8_t vector);

// A signal from the host (hang-up, terminate, interrupt) reaches the program
// as DOS's break interrupt, INT 23h, at the next safe point of the main flow.
enum class HostSignal { none, hangUp, terminate };
constexpr std::uint8_t breakVector = 0x23;
void raiseHostSignal(HostSignal s);  // async-signal-safe
HostSignal hostSignal();              // the one being delivered
bool hostSignalPending();
// Whether any host signal came since the reset, delivered or not.
bool hostSignalRaised();

void resetInterrupts();

}  // namespace pc
