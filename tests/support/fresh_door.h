// A fresh emulated PC with every module of the door in its start state, on
// the manual clock: what tests, fuzz targets and benchmarks start from.
#pragma once
#include "pc/clock.h"

namespace testing_support {

// 7 March 1994, a Monday.
constexpr pc::CalendarDate testDate{1994, 3, 7, 1};

void resetEverything(pc::Nanos sinceMidnight = 9 * 3600 * pc::nanosPerSecond + 5 * 60 * pc::nanosPerSecond);

}  // namespace testing_support
