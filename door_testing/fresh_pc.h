// A fresh emulated PC with every part of the kit in its start state, on the
// manual clock: time stands still until the test (or a door's wait) moves it.
#pragma once
#include "pc/clock.h"

namespace door_testing {

// 7 March 1994, a Monday.
constexpr pc::CalendarDate testDate{1994, 3, 7, 1};
// 9:05 in the morning.
constexpr pc::Nanos testTime = (9 * 3600 + 5 * 60) * pc::nanosPerSecond;

// The machine (memory, interrupts, BIOS, keyboard, DOS handles, devices),
// the heap, the program's end, the door session, the colour writer, the
// local ANSI emulator, the direct video writer, the port operations and the
// console, as a program finds them when it starts; the manual clock at
// `testDate` and `sinceMidnight`.
void freshPc(pc::Nanos sinceMidnight = testTime);

}  // namespace door_testing
