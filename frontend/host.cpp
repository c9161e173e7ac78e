#include "frontend/host.h"

#include <sys/prctl.h>
#include <sysexits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frontend/door_variables.h"
#include "frontend/drop_file_bridge.h"
#include "frontend/host_options.h"
#include "frontend/host_report.h"
#include "frontend/node_lock.h"
#include "frontend/screen_dump.h"
#include "frontend/terminal_screen.h"
#include "frontend/view_server.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/host_status.h"
#include "pc/interrupts.h"
#include "pc/lines/line_setting.h"
#include "pc/lines/open_line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "pc/uart.h"

namespace frontend {
namespace {

// Where the BIOS of an AT finds COM1..COM8.
constexpr std::uint16_t comBases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr int comIrqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};

enum class ConsoleMode { none, tty, autoDetect };

// DOOR_CONSOLE: tty, none or auto, and socket:PATH alone or beside one of
// them ("tty,socket:PATH"). False after saying what is wrong.
bool readConsoleSetting(ConsoleMode& mode, std::string& socketPath) {
    const char* v = std::getenv("DOOR_CONSOLE");
    std::string value = v && *v ? v : "auto";
    bool modeGiven = false;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        auto item = value.substr(start, end - start);
        start = end == std::string::npos ? value.size() + 1 : end + 1;
        if (item.rfind("socket:", 0) == 0 && item.size() > 7 && socketPath.empty()) {
            socketPath = item.substr(7);
            continue;
        }
        if (!modeGiven && (item == "none" || item == "tty" || item == "auto")) {
            mode = item == "none" ? ConsoleMode::none : item == "tty" ? ConsoleMode::tty : ConsoleMode::autoDetect;
            modeGiven = true;
            continue;
        }
        std::fprintf(stderr, "DOOR_CONSOLE=%s: expected tty, none or auto, with or without socket:PATH\n", value.c_str());
        return false;
    }
    // A socket alone serves a door that has no terminal.
    if (!modeGiven && !socketPath.empty()) mode = ConsoleMode::none;
    return true;
}

struct PortSetting {
    int index;
    std::string name;
    pc::LineSetting setting;
};

// Every DOOR_COMn that is set, or the exit code 2 after saying what is wrong.
bool readPortSettings(std::vector<PortSetting>& out) {
    for (int i = 0; i < 8; ++i) {
        auto name = "DOOR_COM" + std::to_string(i + 1);
        const char* value = std::getenv(name.c_str());
        if (!value) continue;
        std::string error;
        auto setting = pc::parseLineSetting(value, error);
        if (!setting) {
            std::fprintf(stderr, "%s=%s: %s\n", name.c_str(), value, error.c_str());
            return false;
        }
        out.push_back({i, name, *setting});
    }
    return true;
}

// Memory the door needs could not be had: the door ends as at any other
// end (its exit procedures close the port), and says so with nothing more
// to allocate.
int endForWantOfMemory() {
    std::fputs("out of memory\n", stderr);
    try {
        pc::noteSystemFailure("out of memory");
        pc::endProgram(EX_OSERR);
    } catch (const pc::ProgramExit& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
    }
    return EX_OSERR;
}

int runDoor(int argc, char** argv, void (*program)()) {
    // A caller's line that closes under a write is carrier loss, and a file
    // write that meets a size limit is a write error: neither ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The door decides how it ends on these, at its next safe point.
    struct sigaction hangUp {}, stop {};
    hangUp.sa_handler = [](int s) {
        noteEndSignal(s);
        pc::raiseHostSignal(pc::HostSignal::hangUp);
    };
    stop.sa_handler = [](int s) {
        noteEndSignal(s);
        pc::raiseHostSignal(pc::HostSignal::terminate);
    };
    sigaction(SIGHUP, &hangUp, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // Characters leave every 87 microseconds at 115200 bit/s: sleeps must be that exact.
    prctl(PR_SET_TIMERSLACK, 1000UL);

    // Host-side options come off the front; the door gets the rest.
    std::vector<std::string> args(argv, argv + argc);
    if (argc > 0) setProgramName(args[0]);
    HostOptions options;
    NodeLock node;  // held until the bridge has written back
    DropFileBridge bridge;
    if (std::string error; !takeHostOptions(args, options, error) || !bridge.open(options, args, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (std::string error; !node.take(args, options.dropFile, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EX_TEMPFAIL;
    }

    std::vector<PortSetting> ports;
    ConsoleMode console = ConsoleMode::autoDetect;
    std::string socketPath;
    LogMode log = LogMode::autoDetect;
    if (!checkDoorVariables(environ) || !readPortSettings(ports) || !readConsoleSetting(console, socketPath) ||
        !readLogSetting(log))
        return 2;
    bool stdioLine = false;
    for (auto& p : ports) stdioLine |= p.setting.kind == pc::LineKind::stdio;
    bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !stdioLine;
    if (console == ConsoleMode::tty && !terminal) {
        std::fprintf(stderr, "DOOR_CONSOLE=tty: %s\n",
                     stdioLine ? "the caller's line uses standard input and output" : "no terminal to draw on");
        return 2;
    }

    pc::useRealClock();
    pc::resetMachine();
    pc::resetHeap();
    pc::resetProgramEnd();
    pc::setCommandLine(args);

    // The viewer's socket before any line: a path in use by a live door
    // stops everything here, and a line waiting for its caller is watched.
    std::unique_ptr<ViewServer> viewers;
    if (!socketPath.empty()) {
        viewers = std::make_unique<ViewServer>();
        std::string error;
        if (int failed = viewers->listenAt(socketPath, error)) {
            std::fprintf(stderr, "DOOR_CONSOLE: %s\n", error.c_str());
            return failed;
        }
    }

    std::vector<std::unique_ptr<pc::Uart>> uarts;
    for (auto& p : ports) {
        std::string error;
        auto line = pc::openLine(p.setting, p.name, error);
        if (!line) {
            std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.c_str());
            return EX_UNAVAILABLE;
        }
        auto i = static_cast<std::size_t>(p.index);
        uarts.push_back(std::make_unique<pc::Uart>(p.setting.uart, comBases[i], comIrqs[i], std::move(line)));
    }

    std::unique_ptr<TerminalScreen> screen;
    if (console != ConsoleMode::none && terminal) screen = std::make_unique<TerminalScreen>();

    int code = 0;
    pc::noteCallStart();
    try {
        program();
        // A program that returns ends as one that halts: its exit procedures run.
        pc::endProgram(0);
    } catch (const pc::ProgramExit& e) {
        code = e.code;
    } catch (const std::bad_alloc&) {
        code = endForWantOfMemory();
    }
    pc::finishOutput();
    EndFacts end{code, screen || (viewers && viewers->watched()), wantsEndLine(log), {}};
    for (auto& p : ports) end.portsSet.push_back(p.index + 1);
    if (screen) screen->close();
    if (viewers) viewers->close(howItEnded(code));
    reportDoorEnd(end);

    if (const char* dump = std::getenv("DOOR_SCREEN_DUMP"); dump && *dump) {
        if (!writeScreenDump(dump)) std::fprintf(stderr, "cannot write the screen dump to %s\n", dump);
    }
    return code;
}

}  // namespace

int runDoorProgram(int argc, char** argv, void (*program)()) {
    // Memory can run out before the door runs too (a tight ulimit -v).
    try {
        return runDoor(argc, argv, program);
    } catch (const std::bad_alloc&) {
        int code = endForWantOfMemory();
        LogMode log = LogMode::autoDetect;
        try {
            if (readLogSetting(log)) reportDoorEnd({code, false, wantsEndLine(log), {}});
        } catch (const std::bad_alloc&) {
        }
        return code;
    }
}

}  // namespace frontend
