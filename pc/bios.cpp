#include "pc/bios.h"

#include <cstring>

#include "pc/clock.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {
namespace {

constexpr std::uint16_t dataSegment = 0x0040;
constexpr std::uint16_t configTableOffset = 0xE6F5;

constexpr std::uint16_t tickCountOffset = 0x6C;
constexpr std::uint16_t midnightFlagOffset = 0x70;

VideoSetup video;
MachineClass machine = MachineClass::at;
std::uint32_t lastTickRead = 0xFFFFFFFF;
std::int64_t shownIndex = 0;     // the data area's tick, counted on across midnights
std::int64_t lastReadIndex = -1;  // the same at the last read
unsigned bells = 0;

// CGA status register: the beam moves one step per read, so a program
// waiting for a retrace always finds one.
struct CgaStatus : PortDevice {
    std::uint32_t step = 0;
    std::uint8_t readPort(std::uint16_t) override {
        auto line = step++ % 262;
        std::uint8_t v = 0;
        if (line % 4 == 3) v |= 0x01;  // horizontal retrace
        if (line >= 200) v |= 0x08 | 0x01;  // vertical retrace
        return v;
    }
    void writePort(std::uint16_t, std::uint8_t) override {}
};
CgaStatus cgaStatus;

bool hasEgaBios() { return video.adapter == Adapter::ega || video.adapter == Adapter::vga; }
std::uint16_t screenSegment() { return video.mode == 7 ? 0xB000 : 0xB800; }

void setCursorPosition(std::uint8_t row, std::uint8_t column) {
    pokeByte(dataSegment, 0x50, column);
    pokeByte(dataSegment, 0x51, row);
}

// INT 10h AH=0Eh: write a character as a teletype, scrolling the whole
// screen past its last row.
void teletype(std::uint8_t ch) {
    auto c = cursorState();
    int row = c.row, column = c.column;
    auto* screen = screenMemory();
    switch (ch) {
    case '\r': column = 0; break;
    case '\n': ++row; break;
    case '\b': if (column > 0) --column; break;
    case 7: ringBell(); break;
    default:
        screen[(row * 80 + column) * 2] = ch;
        if (++column == 80) {
            column = 0;
            ++row;
        }
    }
    if (row >= video.rows) {
        row = video.rows - 1;
        for (int i = 0; i < row * 80 * 2; ++i) screen[i] = screen[i + 160];
        for (int i = 0; i < 80; ++i) {
            screen[(row * 80 + i) * 2] = ' ';
            screen[(row * 80 + i) * 2 + 1] = 0x07;
        }
    }
    setCursorPosition(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
}

}  // namespace

void configureVideo(VideoSetup setup) {
    video = setup;
    if (!hasEgaBios()) video.rows = 25;
    pokeByte(dataSegment, 0x49, video.mode);
    pokeWord(dataSegment, 0x4A, 80);
    pokeByte(dataSegment, 0x84, static_cast<std::uint8_t>(hasEgaBios() || video.adapter == Adapter::mcga ? video.rows - 1 : 0));
}

void configureMachine(MachineClass m) {
    machine = m;
    pokeByte(0xF000, 0xFFFE, 0xFC);
    if (m == MachineClass::ps2) {
        // Configuration table of a PS/2 Model 50: length, model, submodel, revision, features.
        const std::uint8_t table[] = {8, 0, 0xFC, 0x04, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00};
        for (std::uint16_t i = 0; i < sizeof table; ++i)
            pokeByte(0xF000, static_cast<std::uint16_t>(configTableOffset + i), table[i]);
    }
}

VideoSetup videoSetup() { return video; }

void updateBiosClock(Nanos t) {
    auto index = tickIndexAt(t);
    pokeDword(dataSegment, tickCountOffset, static_cast<std::uint32_t>(index % ticksPerDay));
    // As the timer interrupt does when the count rolls over: the flag says
    // a day has passed until whoever reads the time of day clears it.
    if (index / ticksPerDay > shownIndex / ticksPerDay) pokeByte(dataSegment, midnightFlagOffset, 1);
    shownIndex = index;
    detail::biosClockUntil = nextTickAfterUncached(t);
    detail::biosClockFrom = t;
}

std::uint32_t biosTickCount() {
    // The tick interrupt comes only at a safe point: read right after one,
    // the count cannot change halfway, so no CLI/STI is needed around it.
    // The count is worked out as the clock moves, so no tick needs to wake
    // the machine while nobody waits on it.
    safePoint();
    refreshBiosClock(safePointTime());
    auto t = peekDword(dataSegment, tickCountOffset);
    noteTickRead(t == lastTickRead);
    lastTickRead = t;
    lastReadIndex = shownIndex;
    return t;
}

void awaitTick(std::uint32_t from, std::uint32_t ticks) {
    if (lastReadIndex < 0) return;  // nothing read yet
    // How far the last read is past `from` (across midnight if it is lower).
    from %= ticksPerDay;
    std::int64_t behind = lastTickRead >= from ? lastTickRead - from : lastTickRead + ticksPerDay - from;
    awaitTickIndex(lastReadIndex - behind + ticks);
}

std::uint8_t* screenMemory() { return farPointer(screenSegment(), 0); }

int screenRows() { return video.rows; }

CursorState cursorState() {
    return CursorState{peekByte(dataSegment, 0x51), peekByte(dataSegment, 0x50), peekByte(dataSegment, 0x61),
                       peekByte(dataSegment, 0x60)};
}

void ringBell() { ++bells; }
unsigned bellsRung() { return bells; }

void int10(Registers& r) {
    switch (r.ah()) {
    case 0x01:  // set cursor shape
        pokeByte(dataSegment, 0x60, r.cl());
        pokeByte(dataSegment, 0x61, r.ch());
        return;
    case 0x02:  // set cursor position (page 0 only is kept)
        if (r.bh() == 0) setCursorPosition(r.dh(), r.dl());
        return;
    case 0x03: {  // read cursor position and shape
        auto c = cursorState();
        r.dx = static_cast<std::uint16_t>(c.row << 8 | c.column);
        r.cx = static_cast<std::uint16_t>(c.startLine << 8 | c.endLine);
        return;
    }
    case 0x0E:
        teletype(r.al());
        return;
    case 0x0F:  // current video mode
        r.setAl(video.mode);
        r.setAh(80);
        r.setBh(0);
        return;
    case 0x12:
        if (r.bl() == 0x32 && r.al() == 0x00) {  // video addressing control
            if (video.adapter == Adapter::vga || video.adapter == Adapter::mcga) r.setAl(0x12);
            return;
        }
        if (r.bl() == 0x10 && hasEgaBios()) {  // EGA information
            r.setBh(video.mode == 7 ? 1 : 0);
            r.setBl(3);  // 256 KB
            r.cx = 0x0009;
        }
        return;
    case 0x1A:
        if (r.al() == 0x00 && (video.adapter == Adapter::vga || video.adapter == Adapter::mcga)) {
            r.setAl(0x1A);
            r.setBl(video.mode == 7 ? 7 : 8);
        }
        return;
    case 0x1C:
        if (video.adapter == Adapter::vga) r.setAl(0x1C);
        return;
    default:
        return;
    }
}

void int15(Registers& r) {
    if (r.ah() == 0xC0) {
        if (machine == MachineClass::ps2) {
            r.es = 0xF000;
            r.bx = configTableOffset;
            r.setAh(0);
            r.carry = false;
        } else {
            r.setAh(0x86);  // function not supported
            r.carry = true;
        }
        return;
    }
    r.setAh(0x86);
    r.carry = true;
}

void int1A(Registers& r) {
    if (r.ah() == 0x00) {  // read the tick count; the midnight flag is cleared
        auto count = biosTickCount();
        r.cx = static_cast<std::uint16_t>(count >> 16);
        r.dx = static_cast<std::uint16_t>(count);
        r.setAl(peekByte(dataSegment, midnightFlagOffset));
        pokeByte(dataSegment, midnightFlagOffset, 0);
    }
}

void resetBios() {
    lastTickRead = 0xFFFFFFFF;
    lastReadIndex = -1;
    bells = 0;
    configureVideo(VideoSetup{});
    configureMachine(MachineClass::at);
    setCursorPosition(0, 0);
    pokeByte(dataSegment, 0x60, 7);
    pokeByte(dataSegment, 0x61, 6);
    // Both text screens (B000 and B800) blank, grey on black: one cell, then
    // copies of what is done so far, which is cheap enough for every reset.
    auto* s = farPointer(0xB000, 0);
    s[0] = ' ';
    s[1] = 0x07;
    for (std::size_t n = 2; n < 0x10000; n *= 2) std::memcpy(s + n, s, n);
    claimPorts(0x3DA, 1, &cgaStatus);
    shownIndex = tickIndexAt(now());
    pokeByte(dataSegment, midnightFlagOffset, 0);
    updateBiosClock(now());
}

}  // namespace pc
