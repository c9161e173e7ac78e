#include "pc/interrupts.h"

#include <array>
#include <csignal>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic_registers.h"

namespace pc {
namespace detail {
bool interruptFlag = true;
}  // namespace detail

namespace {
using detail::interruptFlag;
std::array<InterruptHandler, 256> vectors{};
volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t anySignal = 0;
HostSignal delivering = HostSignal::none;
}  // namespace

void raiseHostSignal(HostSignal s) {
    anySignal = 1;
    // A hang-up outranks a request to stop.
    if (pendingSignal != static_cast<int>(HostSignal::hangUp)) pendingSignal = static_cast<int>(s);
}

HostSignal hostSignal() { return delivering; }

bool hostSignalPending() { return pendingSignal != 0; }

bool hostSignalRaised() { return anySignal != 0; }

bool deliverHostSignal() {
    if (pendingSignal == 0 || delivering != HostSignal::none || !vectors[breakVector]) return false;
    delivering = static_cast<HostSignal>(pendingSignal);
    pendingSignal = 0;
    vectors[breakVector]();
    delivering = HostSignal::none;
    return true;
}

void disableInterrupts() { interruptFlag = false; }

void enableInterrupts() {
    if (!interruptFlag) {
        interruptFlag = true;
        safePointWithoutBreak();
    }
}

InterruptGuard::InterruptGuard() : saved_(interruptFlag) { interruptFlag = false; }
InterruptGuard::~InterruptGuard() {
    if (saved_) enableInterrupts();
}

InterruptHandler getVector(std::uint8_t number) { return vectors[number]; }
void setVector(std::uint8_t number, InterruptHandler handler) { vectors[number] = handler; }

void unclaimedInterrupt() {
    // Reading the in-service registers tells which controller needs the EOI.
    outPort(pic::SLAVE_COMMAND, pic::ocw3::READ_ISR);
    if (inPort(pic::SLAVE_COMMAND) != 0) outPort(pic::SLAVE_COMMAND, pic::ocw2::NON_SPECIFIC_EOI);
    outPort(pic::MASTER_COMMAND, pic::ocw2::NON_SPECIFIC_EOI);
}

void dispatchInterrupt(std::uint8_t vector) {
    bool saved = interruptFlag;
    interruptFlag = false;
    if (auto h = vectors[vector]) h();
    interruptFlag = saved;
}

void resetInterrupts() {
    interruptFlag = true;
    pendingSignal = 0;
    anySignal = 0;
    delivering = HostSignal::none;
    vectors.fill(nullptr);
    for (int line = 0; line < pic::LINES_PER_CHIP; ++line) {
        vectors[pic::MASTER_VECTOR_BASE + line] = unclaimedInterrupt;
        vectors[pic::SLAVE_VECTOR_BASE + line] = unclaimedInterrupt;
    }
}

}  // namespace pc
