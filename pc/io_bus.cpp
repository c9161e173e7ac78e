#include "pc/io_bus.h"

#include <algorithm>
#include <array>

#include "pc/interrupts.h"
#include "pc/machine.h"

namespace pc {
namespace detail {
std::uint64_t portAccessCount = 0;
}  // namespace detail

namespace {
using detail::portAccessCount;
std::array<PortDevice*, 0x10000> ports{};
// Blocks of ports a device was ever claimed in since the reset: a reset
// clears only those, not the whole table (the machine is reset for every
// test and every fuzz run, and claims a handful of ports).
constexpr std::uint32_t blockSize = 256;
std::array<bool, 0x10000 / blockSize> claimed{};
std::uint32_t lastReadPort = 0x10000;
std::uint8_t lastReadValue = 0;
}  // namespace

void claimPorts(std::uint16_t first, std::uint16_t count, PortDevice* device) {
    for (std::uint32_t p = first; p < std::uint32_t{first} + count && p < ports.size(); ++p) {
        ports[p] = device;
        claimed[p / blockSize] = true;
    }
}

void releasePorts(std::uint16_t first, std::uint16_t count) { claimPorts(first, count, nullptr); }

std::uint8_t inPort(std::uint16_t port) {
    safePoint();
    auto* d = ports[port];
    ++portAccessCount;
    std::uint8_t v = d ? d->readPort(port) : 0xFF;
    // A loop polling one register that does not change is waiting for time
    // to pass: let the machine idle instead of spinning.
    if (port == lastReadPort && v == lastReadValue)
        noteWaiting();
    else
        noteProgress();
    lastReadPort = port;
    lastReadValue = v;
    return v;
}

void outPort(std::uint16_t port, std::uint8_t value) {
    safePoint();
    ++portAccessCount;
    if (auto* d = ports[port]) d->writePort(port, value);
    lastReadPort = 0x10000;
    noteProgress();
    // What the write raised or unmasked is taken right after the instruction.
    interruptPoint();
}

void resetIoBus() {
    for (std::uint32_t b = 0; b < claimed.size(); ++b) {
        if (!claimed[b]) continue;
        std::fill_n(ports.begin() + b * blockSize, blockSize, nullptr);
        claimed[b] = false;
    }
    lastReadPort = 0x10000;
}

}  // namespace pc
