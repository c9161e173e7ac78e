#include "door_testing/fresh_pc.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "serial/port_operations.h"

namespace door_testing {

void freshPc(pc::Nanos sinceMidnight) {
    pc::useManualClock(testDate, sinceMidnight);
    pc::resetMachine();
    pc::resetHeap();
    pc::resetProgramEnd();
    session::resetDoorSession();
    terminal::resetColourWriter();
    terminal::resetAnsiEmulator();
    sysop::resetVideo();
    serial::installPortOpStubs();
    serial::comResult = 0;
    console::init();
}

}  // namespace door_testing
