// A fresh emulated PC with every module of the door in its start state, on
// the manual clock: what tests, fuzz targets and benchmarks start from, as
// the kit's testing library gives it to doors.
#pragma once
#include "door_testing/fresh_pc.h"

namespace testing_support {

using door_testing::testDate;

inline void resetEverything(pc::Nanos sinceMidnight = door_testing::testTime) { door_testing::freshPc(sinceMidnight); }

}  // namespace testing_support
