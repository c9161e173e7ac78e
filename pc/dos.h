// DOS services other than files: the command line, the environment, the
// system date and time, and the clock-seeded random number generator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace pc {

// argv[0] is the program, as DOS's ParamStr(0).
void setCommandLine(std::vector<std::string> arguments);
int paramCount();
std::string paramStr(int index);

// Empty when unset.
std::string environmentValue(const std::string& name);

// The date and the time of day, as DOS gives them.
CalendarDate getDate();
TimeOfDay getTime();

// Seeds the generator from the time of day.
void randomize();
// 0 .. range - 1 (0 when range is 0).
std::uint32_t randomNumber(std::uint32_t range);

}  // namespace pc
