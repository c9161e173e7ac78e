#include "frontend/host.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/screen_dump.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "pc/program_end.h"

namespace frontend {

int runDoorProgram(int argc, char** argv, void (*program)()) {
    // A caller's line that closes under a write is carrier loss, and a file
    // write that meets a size limit is a write error: neither ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    pc::useRealClock();
    pc::resetMachine();
    pc::resetHeap();
    pc::resetProgramEnd();
    pc::setCommandLine(std::vector<std::string>(argv, argv + argc));

    int code = 0;
    try {
        program();
    } catch (const pc::ProgramExit& e) {
        code = e.code;
    }
    pc::finishOutput();

    if (const char* dump = std::getenv("DOOR_SCREEN_DUMP"); dump && *dump) {
        if (!writeScreenDump(dump)) std::fprintf(stderr, "cannot write the screen dump to %s\n", dump);
    }
    return code;
}

}  // namespace frontend
