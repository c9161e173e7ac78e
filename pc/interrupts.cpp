#include "pc/interrupts.h"

#include <array>
#include <csignal>

#include "pc/io_bus.h"
#include "pc/machine.h"

namespace pc {
namespace {
bool flag = true;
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

bool interruptsEnabled() { return flag; }

void disableInterrupts() { flag = false; }

void enableInterrupts() {
    if (!flag) {
        flag = true;
        safePointWithoutBreak();
    }
}

InterruptGuard::InterruptGuard() : saved_(flag) { flag = false; }
InterruptGuard::~InterruptGuard() {
    if (saved_) enableInterrupts();
}

InterruptHandler getVector(std::uint8_t number) { return vectors[number]; }
void setVector(std::uint8_t number, InterruptHandler handler) { vectors[number] = handler; }

void unclaimedInterrupt() {
    // Reading the in-service registers tells which controller needs the EOI.
    outPort(0xA0, 0x0B);
    if (inPort(0xA0) != 0) outPort(0xA0, 0x20);
    outPort(0x20, 0x20);
}

void dispatchInterrupt(std::uint8_t vector) {
    bool saved = flag;
    flag = false;
    if (auto h = vectors[vector]) h();
    flag = saved;
}

void resetInterrupts() {
    flag = true;
    pendingSignal = 0;
    anySignal = 0;
    delivering = HostSignal::none;
    vectors.fill(nullptr);
    for (int v = 0x08; v <= 0x0F; ++v) vectors[v] = unclaimedInterrupt;
    for (int v = 0x70; v <= 0x77; ++v) vectors[v] = unclaimedInterrupt;
}

}  // namespace pc
