// Open ports: the registry of 36 entries that the exit clean-up walks, the
// four interrupt entry points, and the per-COM resource tables.
#pragma once
#include <array>
#include <cstdint>

#include "pc/com_ports.h"
#include "serial/port_record.h"

namespace serial {

constexpr std::size_t registryEntries = 36;
constexpr std::size_t irqSlots = 4;

// Entries 1..36 and 1..4 are indices 0..35 and 0..3.
extern std::array<PortHandle, registryEntries> portRegistry;
extern std::array<bool, irqSlots> irqSlotUsed;

extern std::array<std::uint16_t, 8> comBase;
extern std::array<std::uint8_t, 8> comIrq;
extern std::array<std::uint8_t, 8> comVector;

// COM3 and COM4: the standard row (pc::comPorts), or the alternative row of
// the PS/2 class.
constexpr pc::ComPort ps2Com34[2] = {{0x3220, 3, pc::vectorOfIrq(3)}, {0x3228, 3, pc::vectorOfIrq(3)}};

// Which row COM3 and COM4 take at open; any other value keeps the tables
// as they are.
enum Com34Mode : std::uint8_t {
    com34Alternative = 0,
    com34Standard = 1,
    com34ByMachine = 2,  // the alternative row on a machine of the PS/2 class
};
extern Com34Mode com34Mode;

bool inRange(std::uint16_t v, std::uint16_t lo, std::uint16_t hi);
bool allocChecked(void*& p, std::uint16_t size);
// Frees a port's rings and record (what was allocated of them) and nulls the handle.
void freePortMemory(PortHandle& h, std::uint16_t rxSize, std::uint16_t txSize);
void freeChecked(void*& p, std::uint16_t size);
bool isPs2Class();

void openPort(PortHandle& handle, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize);
void closePort(PortHandle& handle);
void setComDefaults(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);
void portExitCleanup();

// Empty registry and slots, the tables as built in; installs the exit clean-up.
void initPortRegistry();

}  // namespace serial
