// The BIOS: data area (tick count, cursor, screen rows), model byte and the
// system configuration service, and the video services the door uses.
#pragma once
#include <cstdint>

#include "pc/clock.h"

namespace pc {

// Processor registers for a software interrupt call.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0;
    bool carry = false;

    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
    std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
    std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
    std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
    std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
    void setAh(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | v << 8); }
    void setAl(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    void setBh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | v << 8); }
    void setBl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
};

enum class Adapter { monochrome, cga, ega, mcga, vga };
enum class MachineClass { at, ps2 };

struct VideoSetup {
    Adapter adapter = Adapter::vga;
    std::uint8_t mode = 3;  // 3 colour text, 7 monochrome text
    std::uint8_t rows = 25; // 25, 43 or 50 (EGA and VGA only)
};

// Configure before the program starts (tests); resetBios applies the defaults.
void configureVideo(VideoSetup setup);
void configureMachine(MachineClass machine);

VideoSetup videoSetup();

// BIOS data area 0040:006C, read as one consistent value. A safe point.
std::uint32_t biosTickCount();
// Copies the clock's tick at monotonic time `t` into the data area (the
// count at 0040:006C, and the midnight flag at 0040:0070 set when it has
// passed midnight since the flag was last cleared).
void updateBiosClock(Nanos t);
// The same, at every safe point: only when the tick has changed.
inline void refreshBiosClock(Nanos t) {
    if (t >= detail::biosClockUntil) updateBiosClock(t);
}
// A wait of the kit's own says which tick it waits for: `ticks` ticks after
// the count `from`, a count it read (the last read, or an earlier one: a
// stamp). Past already, the wait is due now.
void awaitTick(std::uint32_t from, std::uint32_t ticks);

// Text-mode screen memory of the current mode (B800:0000, or B000:0000 in mode 7).
std::uint8_t* screenMemory();
int screenRows();
constexpr int screenColumns = 80;

// Cursor of page 0 as the BIOS keeps it (0-based) and its shape.
struct CursorState {
    std::uint8_t row, column, startLine, endLine;
    bool hidden() const { return (startLine & 0x20) != 0; }
};
CursorState cursorState();

// The speaker: the sysop's terminal sounds its bell (sysop_terminal/).
void ringBell();
unsigned bellsRung();

void int10(Registers& r);  // video services
void int15(Registers& r);  // system services
void int1A(Registers& r);  // time of day

void resetBios();

}  // namespace pc
