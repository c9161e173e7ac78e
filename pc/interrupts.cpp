#include "pc/interrupts.h"

#include <array>

#include "pc/io_bus.h"
#include "pc/machine.h"

namespace pc {
namespace {
bool flag = true;
std::array<InterruptHandler, 256> vectors{};
}  // namespace

bool interruptsEnabled() { return flag; }

void disableInterrupts() { flag = false; }

void enableInterrupts() {
    if (!flag) {
        flag = true;
        safePoint();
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
    vectors.fill(nullptr);
    for (int v = 0x08; v <= 0x0F; ++v) vectors[v] = unclaimedInterrupt;
    for (int v = 0x70; v <= 0x77; ++v) vectors[v] = unclaimedInterrupt;
}

}  // namespace pc
