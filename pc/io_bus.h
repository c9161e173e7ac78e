// The I/O port bus: devices claim port ranges; a port nobody claims reads 0xFF.
#pragma once
#include <cstdint>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t readPort(std::uint16_t port) = 0;
    virtual void writePort(std::uint16_t port, std::uint8_t value) = 0;
};

void claimPorts(std::uint16_t first, std::uint16_t count, PortDevice* device);
void releasePorts(std::uint16_t first, std::uint16_t count);

// IN and OUT. Both are safe points.
std::uint8_t inPort(std::uint16_t port);
void outPort(std::uint16_t port, std::uint8_t value);

// Port reads and writes so far: a device that nobody touched and whose time
// has not moved has nothing new to do.
namespace detail {
extern std::uint64_t portAccessCount;
}
inline std::uint64_t portAccesses() { return detail::portAccessCount; }

void resetIoBus();

}  // namespace pc
