#include "pc/interrupts.h"

#include <array>
#include <csignal>
#include <new>
#include <utility>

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
// Memory ran out where no exception may leave: the main flow's next safe
// point throws it.
bool memoryRanOut = false;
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
    if (std::exchange(memoryRanOut, false)) throw std::bad_alloc();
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
// What moves at the safe point of turning the flag back on (a line that
// reads its caller, a viewer's update) may want memory there is none of; no
// exception may leave a destructor.
InterruptGuard::~InterruptGuard() {
    if (!saved_) return;
    try {
        enableInterrupts();
    } catch (const std::bad_alloc&) {
        memoryRanOut = true;
    }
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
    // IRET restores the flag however the handler's run ends.
    struct Iret {
        bool saved = interruptFlag;
        ~Iret() { interruptFlag = saved; }
    } iret;
    interruptFlag = false;
    if (auto h = vectors[vector]) h();
}

void resetInterrupts() {
    interruptFlag = true;
    pendingSignal = 0;
    anySignal = 0;
    delivering = HostSignal::none;
    memoryRanOut = false;
    vectors.fill(nullptr);
    for (int line = 0; line < pic::LINES_PER_CHIP; ++line) {
        vectors[pic::MASTER_VECTOR_BASE + line] = unclaimedInterrupt;
        vectors[pic::SLAVE_VECTOR_BASE + line] = unclaimedInterrupt;
    }
}

}  // namespace pc
