#include "host/host.h"

#include <sys/prctl.h>
#include <sysexits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "door_kit/session/node_files.h"
#include "drop_files/drop_file_bridge.h"
#include "host/callers_line.h"
#include "host/descriptor_room.h"
#include "host/door_variables.h"
#include "host/host_options.h"
#include "host/host_report.h"
#include "host/log_setup.h"
#include "host/node_lock.h"
#include "host/root_warning.h"
#include "node_socket/view_server.h"
#include "pc/clock.h"
#include "pc/com_ports.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/host_log.h"
#include "pc/host_status.h"
#include "pc/interrupts.h"
#include "pc/lines/line_setting.h"
#include "pc/lines/open_line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "pc/uart.h"
#include "sysop_terminal/screen_dump.h"
#include "sysop_terminal/terminal_screen.h"

namespace host {
namespace {

enum class ConsoleMode { none, tty, autoDetect };

// DOOR_CONSOLE: tty, none or auto, and socket:PATH alone or beside one of
// them ("tty,socket:PATH"). False with `error` saying what is wrong.
bool readConsoleSetting(ConsoleMode& mode, std::string& socketPath, std::string& error) {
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
        error = "DOOR_CONSOLE=" + value + ": expected tty, none or auto, with or without socket:PATH";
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
    std::string text;  // as the variable says it
};

// The PC's break key at the sysop's terminal: the door ends as it does on an
// interrupt signal, and the host's log says so.
void breakKey() {
    noteEndSignal(SIGINT);
    pc::raiseHostSignal(pc::HostSignal::terminate);
}

void printVersion() { std::printf("zal-status-door %s\n", DOOR_VERSION); }

// A refused command line that still names a drop file (a BBS started it).
bool namesDropFile(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size() && args[i].rfind("--", 0) == 0; ++i)
        if (args[i].rfind("--drop-file", 0) == 0) return true;
    return false;
}

// DOOR_LOG's file, when it names one.
std::string logFileToMake() {
    const char* v = std::getenv("DOOR_LOG");
    return v && std::string(v).find('/') != std::string::npos ? v : "";
}

// Every DOOR_COMn that is set and reads as a line; false with `error`
// naming the first that does not.
bool readPortSettings(std::vector<PortSetting>& out, std::string& error) {
    bool read = true;
    for (int i = 0; i < 8; ++i) {
        auto name = "DOOR_COM" + std::to_string(i + 1);
        const char* value = std::getenv(name.c_str());
        if (!value) continue;
        std::string problem;
        auto setting = pc::parseLineSetting(value, problem);
        if (setting) {
            out.push_back({i, name, *setting, value});
        } else if (read) {
            error = name + "=" + value + ": " + problem;
            read = false;
        }
    }
    return read;
}

// Memory the door needs could not be had: the door ends as at any other
// end (its exit procedures close the port), and says so.
int endForWantOfMemory() {
    try {
        pc::noteSystemFailure("out of memory");
        pc::hostLog("out of memory");
        pc::endProgram(EX_OSERR);
    } catch (const pc::ProgramExit& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        std::fputs("out of memory\n", stderr);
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
    if (argc > 0) pc::setLogProgram(args[0]);
    pc::setLogNode(commandLineNode(args));
    HostOptions options;
    std::string error;
    bool optionsTaken = takeHostOptions(args, options, error);
    if (optionsTaken && (options.help || options.version)) {
        if (options.help) std::fputs(hostUsage, stdout);
        else printVersion();
        return EX_OK;
    }
    bool bridged = optionsTaken ? !options.bridge.dropFile.empty() : namesDropFile(args);
    ConsoleMode console = ConsoleMode::autoDetect;
    std::string socketPath, consoleError;
    bool consoleRead = readConsoleSetting(console, socketPath, consoleError);
    // The caller's line, as far as it is known before anything runs.
    CallersLine caller;
    if (bridged && !(consoleRead && console == ConsoleMode::tty)) caller.takeStdio();
    std::vector<PortSetting> ports;
    std::string refusedLater;  // a bad one, once the log is there
    readPortSettings(ports, refusedLater);
    for (auto& p : ports) caller.takeSetting(p.index + 1, p.setting);
    auto refuse = [&caller](int code, const std::string& message) {
        reportRefusal(code, message);
        caller.tellDoorCannotStart(0);
        return code;
    };
    int node = commandLineNode(args);
    auto asRoot = rootWarning({logFileToMake(), socketPath,
                               options.bridge.captureDir.empty()
                                   ? ""
                                   : options.bridge.captureDir + "/" + session::captureFileName(std::to_string(node))});
    // The log before any refusal, so that every refusal reaches it.
    if (std::string logError; !setUpLog(caller.reachesStderr(), logError)) return refuse(EX_CONFIG, logError);
    if (!asRoot.empty()) pc::hostLog(asRoot, pc::LogLine::notice);
    if (!optionsTaken) return refuse(EX_USAGE, error);
    // The node before the line: a second door on a busy node hears that it
    // is busy, not what its line lacks.
    NodeLock nodeLock;  // held until the bridge has written back
    if (!nodeLock.take(args, options.bridge.dropFile, error)) return refuse(EX_TEMPFAIL, error);
    drop_files::DropFileBridge bridge;
    if (int code = bridge.open(options.bridge, node, error)) return refuse(code, error);

    // Read again: the bridge sets the caller's.
    ports.clear();
    if (!checkDoorVariables(environ, error) || !readPortSettings(ports, error)) return refuse(EX_CONFIG, error);
    if (!consoleRead) return refuse(EX_CONFIG, consoleError);
    for (auto& p : ports) caller.takeSetting(p.index + 1, p.setting);
    if (caller.reachesStderr()) keepLogOffStderr();
    // A door a BBS started draws on a terminal only when the sysop asks: the
    // terminal a BBS leaves it is its caller's.
    if (bridged && console == ConsoleMode::autoDetect) console = ConsoleMode::none;
    bool stdioLine = false;
    for (auto& p : ports) stdioLine |= p.setting.kind == pc::LineKind::stdio;
    bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !stdioLine;
    if (console == ConsoleMode::tty && !terminal)
        return refuse(EX_CONFIG, std::string("DOOR_CONSOLE=tty: ") +
                                     (stdioLine ? "the caller's line uses standard input and output"
                                                : "no terminal to draw on"));
    bool sysopScreen = console != ConsoleMode::none && terminal;

    pc::useRealClock();
    pc::resetMachine();
    pc::resetHeap();
    pc::resetProgramEnd();
    pc::setCommandLine(args);

    // The viewer's socket before any line: a path in use by a live door
    // stops everything here, and a line waiting for its caller is watched.
    std::unique_ptr<node_socket::ViewServer> viewers;
    if (!socketPath.empty()) {
        viewers = std::make_unique<node_socket::ViewServer>();
        if (int failed = viewers->listenAt(socketPath, error)) return refuse(failed, "DOOR_CONSOLE: " + error);
    }

    std::vector<std::unique_ptr<pc::Uart>> uarts;
    std::vector<std::pair<int, std::string>> lineTexts;
    for (auto& p : ports) {
        auto line = pc::openLine(p.setting, p.name, error);
        if (!line) return refuse(EX_UNAVAILABLE, p.name + ": " + error);
        auto i = static_cast<std::size_t>(p.index);
        const auto& com = pc::comPorts[i];
        uarts.push_back(std::make_unique<pc::Uart>(p.setting.uart, com.base, com.irq, std::move(line)));
        lineTexts.emplace_back(p.index + 1, p.text);
    }
    reportCallStarts(std::move(lineTexts), sysopScreen || viewers);

    std::unique_ptr<sysop_terminal::TerminalScreen> screen;
    if (sysopScreen) screen = std::make_unique<sysop_terminal::TerminalScreen>(breakKey);

    // Checked with every line, viewer and terminal open: what the call opens
    // from here must still find room at its end.
    if (!roomForDescriptors(error)) return refuse(EX_OSERR, error);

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
    EndFacts end;
    end.screenSeen = screen || (viewers && viewers->watched());
    if (screen) screen->close();
    end.bridged = !options.bridge.dropFile.empty();
    end.writeBackFailed = !bridge.finish();
    end.captureFailed = pc::captureFailed();
    // A drop file the BBS will not find rewritten, or a capture the door
    // could not keep, is a failure of its own, unless the door failed already.
    if ((end.writeBackFailed || end.captureFailed) && code == 0) code = EX_IOERR;
    end.exitCode = code;
    for (auto& p : ports) end.portsSet.push_back(p.index + 1);
    if (viewers) viewers->close(howItEnded(end));
    reportDoorEnd(end);
    // A word for the caller, on the line still open, before it goes back.
    if (pc::doorEnd() == pc::DoorEnd::startupFailure || pc::doorEnd() == pc::DoorEnd::fileMissing)
        caller.tellDoorCannotStart(pc::portWanted());

    if (const char* dump = std::getenv("DOOR_SCREEN_DUMP"); dump && *dump) {
        if (!sysop_terminal::writeScreenDump(dump)) pc::hostLog(std::string("cannot write the screen dump to ") + dump);
    }
    return code;
}

}  // namespace

int runDoorProgram(int argc, char** argv, void (*program)()) {
    // Memory can run out before the door runs too (a tight ulimit -v).
    try {
        return runDoor(argc, argv, program);
    } catch (const std::bad_alloc&) {
        EndFacts end;
        end.exitCode = endForWantOfMemory();
        try {
            reportDoorEnd(end);
        } catch (const std::bad_alloc&) {
        }
        return end.exitCode;
    }
}

}  // namespace host
