#include "pc/memory.h"

#include <cstring>

namespace pc {
namespace {
// Static, so it is had when the program is loaded, not asked for before
// main can say that memory ran out.
std::uint8_t ram[memorySize];
}

std::uint8_t* memory() { return ram; }

std::uint8_t peekByte(std::uint16_t s, std::uint16_t o) { return ram[linear(s, o)]; }
std::uint16_t peekWord(std::uint16_t s, std::uint16_t o) {
    auto a = linear(s, o);
    return static_cast<std::uint16_t>(ram[a] | ram[a + 1] << 8);
}
std::uint32_t peekDword(std::uint16_t s, std::uint16_t o) {
    return peekWord(s, o) | static_cast<std::uint32_t>(peekWord(s, static_cast<std::uint16_t>(o + 2))) << 16;
}
void pokeByte(std::uint16_t s, std::uint16_t o, std::uint8_t v) { ram[linear(s, o)] = v; }
void pokeWord(std::uint16_t s, std::uint16_t o, std::uint16_t v) {
    auto a = linear(s, o);
    ram[a] = static_cast<std::uint8_t>(v);
    ram[a + 1] = static_cast<std::uint8_t>(v >> 8);
}
void pokeDword(std::uint16_t s, std::uint16_t o, std::uint32_t v) {
    pokeWord(s, o, static_cast<std::uint16_t>(v));
    pokeWord(s, static_cast<std::uint16_t>(o + 2), static_cast<std::uint16_t>(v >> 16));
}

void resetMemory() { std::memset(ram, 0, memorySize); }

}  // namespace pc
