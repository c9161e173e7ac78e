// The PC's first megabyte: BIOS data area, conventional memory for the heap,
// text-mode screen memory at B000/B800 and the BIOS ROM at F000.
#pragma once
#include <cstdint>

namespace pc {

constexpr std::uint32_t memorySize = 0x110000;  // 1 MiB plus the high memory area

std::uint8_t* memory();

inline std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}
inline std::uint8_t* farPointer(std::uint16_t segment, std::uint16_t offset) {
    return memory() + linear(segment, offset);
}

std::uint8_t peekByte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t peekWord(std::uint16_t segment, std::uint16_t offset);
std::uint32_t peekDword(std::uint16_t segment, std::uint16_t offset);
void pokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void pokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
void pokeDword(std::uint16_t segment, std::uint16_t offset, std::uint32_t value);

void resetMemory();

}  // namespace pc
