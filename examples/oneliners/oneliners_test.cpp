// The one-liners door on a fresh emulated PC, as a door author tests a door
// with nothing but the installed kit: the manual clock, the loopback line
// as the caller's wire on COM2, a scratch BBS. The caller adds a line; the
// wall's file and the wire show it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/records.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "oneliners.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/lines/loopback_line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "pc/uart.h"
#include "serial/port_operations.h"
#include "wall.h"

namespace {

namespace fs = std::filesystem;

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// Every part of the kit in its start state, on the manual clock: 7 March
// 1994, 9:05 in the morning. Time moves only as the door waits.
void freshPc() {
    pc::useManualClock({1994, 3, 7, 1}, (9 * 3600 + 5 * 60) * pc::nanosPerSecond);
    pc::resetMachine();
    pc::resetHeap();
    pc::resetProgramEnd();
    session::resetDoorSession();
    terminal::resetColourWriter();
    terminal::resetAnsiEmulator();
    sysop::resetVideo();
    serial::installPortOpStubs();
}

// A field of a record, by its name in the kit's field table.
void put(std::vector<std::uint8_t>& record, const std::vector<session::FieldInfo>& fields, const std::string& name,
         const std::string& text, std::int32_t number = 0) {
    for (const auto& f : fields) {
        if (name != f.name) continue;
        if (f.kind == session::FieldKind::text) {
            record[f.offset] = static_cast<std::uint8_t>(text.size());
            for (std::size_t i = 0; i < text.size(); ++i) record[f.offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
        } else {
            std::size_t size = f.kind == session::FieldKind::int32 ? 4 : 1;
            for (std::size_t i = 0; i < size; ++i) record[f.offset + i] = static_cast<std::uint8_t>(number >> (8 * i));
        }
    }
}

void writeFile(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main() {
    // The BBS: node 1's CONFIG.1 and KVDOOR.1 in C:\BBS, the door's directory
    // with its settings.
    std::string scratch = (fs::temp_directory_path() / "oneliners-test-XXXXXX").string();
    fs::path root = mkdtemp(scratch.data());
    fs::create_directories(root / "BBS");
    fs::create_directories(root / "DOOR");
    std::vector<std::uint8_t> config(session::configRecordSize), user(session::userRecordSize);
    put(config, session::configFields(), "doorFilesPath", "C:\\BBS");
    put(config, session::configFields(), "comPort", "", 2);
    put(user, session::userFields(), "callerHandle", "Joe Caller");
    put(user, session::userFields(), "terminalMode", "ANS");
    put(user, session::userFields(), "timeLeft", "", 600);
    put(user, session::userFields(), "baudRate", "", 38400);
    writeFile(root / "BBS/CONFIG.1", config);
    writeFile(root / "BBS/KVDOOR.1", user);
    std::ofstream(root / "DOOR/ONELINER.INI") << "C:\\BBS\\ONELINER.DAT\r\nThe wall\r\n10\r\n";
    setenv("SYSTEM", "C:\\BBS", 1);
    setenv("DOOR_DRIVE_C", root.c_str(), 1);

    // The caller on COM2: everything typed waits on the wire until the door
    // reads it.
    freshPc();
    auto line = std::make_unique<pc::LoopbackLine>();
    auto* wire = line.get();
    pc::Uart com2(pc::UartKind::u16550A, 0x2F8, 3, std::move(line));
    wire->offer("yHello from the test\r");

    pc::setCommandLine({"oneliners", "1"});
    fs::current_path(root / "DOOR");
    int code = -1;
    try {
        oneliners::runOneliners();
    } catch (const pc::ProgramExit& e) {
        code = e.code;
    }
    pc::finishOutput();

    expect(code == 0, "the door ends with exit code 0");
    std::ifstream f(root / "BBS/ONELINER.DAT", std::ios::binary);
    std::string wall(std::istreambuf_iterator<char>(f), {});
    expect(wall.size() == oneliners::wallRecordSize, "the wall holds one line");
    expect(wall.substr(38, 20) == "\x13Hello from the test", "the caller's line, at offset 38");
    auto sent = wire->sentText();
    expect(sent.find("Hello from the test\r\n") != std::string::npos, "the line is echoed");
    expect(sent.rfind("Hello from the test") > sent.find("Hello from the test\r\n"), "and shown on the wall again");
    fs::current_path("/");
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
