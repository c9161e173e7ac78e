#include "pc/program_end.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/dos_handles.h"
#include "pc/host_log.h"
#include "pc/host_status.h"
#include "pc/interrupts.h"

namespace pc {
namespace {

std::vector<ExitProc> exitProcs;
bool halted = false;

// A code address for the report: a segment from the source file, the
// offset from the line, stable from build to build.
std::string codeLocation(const char* file, int line) {
    unsigned hash = 0;
    for (const char* p = file; *p; ++p) hash = hash * 31 + static_cast<unsigned char>(*p);
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", hash & 0xFFFF, static_cast<unsigned>(line) & 0xFFFF);
    return text;
}

void teletype(const std::string& text) {
    for (char c : text) {
        Registers r;
        r.ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c));
        int10(r);
    }
}

}  // namespace

void addExitProc(ExitProc proc) { exitProcs.push_back(proc); }

void endProgram(int code) {
    halted = true;
    while (!exitProcs.empty()) {
        auto proc = exitProcs.back();
        exitProcs.pop_back();
        proc();
    }
    // DOS closes the files of a program that ends, and its locks go with them.
    resetDosHandles();
    throw ProgramExit{code};
}

void runtimeError(int code, const char* file, int line) {
    std::string text = "Runtime error " + std::to_string(code) + " at " + codeLocation(file, line) + ".";
    noteDoorEnd(DoorEnd::runtimeError);
    teletype(text + "\r\n");
    hostLog(text);
    endProgram(code);
}

bool endDecided() { return halted || doorEnd() != DoorEnd::running || hostSignalRaised(); }

void resetProgramEnd() {
    exitProcs.clear();
    halted = false;
}

}  // namespace pc
