#include "tests/support/fresh_machine.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/bios.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "serial/port_ops.h"

namespace testing_support {

void resetEverything(pc::Nanos sinceMidnight) {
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

char screenChar(int row, int column) {
    return static_cast<char>(pc::screenMemory()[((row - 1) * 80 + column - 1) * 2]);
}

std::uint8_t screenAttr(int row, int column) { return pc::screenMemory()[((row - 1) * 80 + column - 1) * 2 + 1]; }

std::string screenRow(int row, int column, int length) {
    std::string s;
    for (int c = column; c < column + length; ++c) s += screenChar(row, c);
    return s;
}

}  // namespace testing_support
