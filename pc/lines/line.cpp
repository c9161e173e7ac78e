#include "pc/lines/line.h"

#include "pc/machine.h"

namespace pc {

Nanos Line::nextDeadline() const { return never; }

}  // namespace pc
