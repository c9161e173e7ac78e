// The BIOS keyboard buffer: key codes of character (low byte) and scan code
// (high byte); an extended key has character 0.
#pragma once
#include <cstdint>
#include <optional>

namespace pc {

constexpr std::uint16_t keyBufferSize = 15;

// Fed by the sysop's terminal (or a test). A full buffer drops the key, as
// the BIOS does.
bool pushKey(std::uint16_t code);
inline bool pushChar(std::uint8_t ch) { return pushKey(ch); }
inline bool pushScan(std::uint8_t scan) { return pushKey(static_cast<std::uint16_t>(scan << 8)); }

// INT 16h AH=01h: a key check, a safe point; finding nothing is waiting
// (unless a character came that the poll may have taken meanwhile).
std::optional<std::uint16_t> peekKey();
// INT 16h AH=00h for a key that peekKey reported.
std::uint16_t takeKey();

// Nobody can ever press a key: a local session with no sysop's terminal, no
// viewer socket and no caller's line. A pause that waits for its key is then
// answered with Enter at once, as a sysop at the keyboard would answer it,
// rather than waiting out the door's five idle minutes for nobody; the
// host's log hears of it at the first.
void setNobodyAtKeyboard(bool nobody);
// The door waits at a pause prompt for Enter or Space.
void notePauseWaiting();

// Called each time a key leaves the buffer: the host side's keys that waited
// for room move in (null: none wait). resetKeyboard clears it.
void setKeyRefill(void (*refill)());

void resetKeyboard();

}  // namespace pc
