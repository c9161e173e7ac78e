#include "fuzz/door_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/records.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/heap.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "serial/port_ops.h"
#include "tests/support/fresh_door.h"
#include "tools/record_text.h"

namespace fuzzing {
namespace fs = std::filesystem;

void freshMachine() {
    testing_support::resetEverything();
    sysop::videoInit();
    pc::setCommandLine({"door", "1"});
}

namespace {
void setField(const std::vector<session::FieldInfo>& fields, std::string& bytes, const char* name, const char* value) {
    auto* f = tools::findField(fields, name);
    if (f) tools::setField(*f, value, reinterpret_cast<std::uint8_t*>(bytes.data()));
}
}  // namespace

void setUser(std::string& b, const char* field, const char* value) { setField(session::userFields(), b, field, value); }
void setConfig(std::string& b, const char* field, const char* value) {
    setField(session::configFields(), b, field, value);
}

ScratchBbs& scratchBbs() {
    static ScratchBbs bbs = [] {
        ScratchBbs b;
        std::string pattern = (fs::temp_directory_path() / "door-fuzz-XXXXXX").string();
        b.root = mkdtemp(pattern.data());
        fs::create_directories(b.root + "/BBS/NODE1");
        fs::create_directories(b.root + "/DOOR");
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("DOOR_DRIVE_C", b.root.c_str(), 1);
        b.config.assign(session::configRecordSize, '\0');
        b.user.assign(session::userRecordSize, '\0');
        setConfig(b.config, "doorFilesPath", "C:\\BBS\\NODE1");
        setConfig(b.config, "capturePath", "C:\\BBS");
        setConfig(b.config, "comPort", "2");
        setUser(b.user, "callerHandle", "Fuzz");
        setUser(b.user, "terminalMode", "ANS");
        setUser(b.user, "localMode", "1");
        setUser(b.user, "timeLeft", "30");
        setUser(b.user, "baudRate", "115200");
        b.settings = "C:\\BBS\\NODE1\r\nWISDOM.TXT\r\n@X01\r\n@X0B\r\n@X0E\r\n@X0F\r\n";
        b.wisdom = "1\r\nwisdom\r\n";
        if (chdir((b.root + "/DOOR").c_str()) != 0) std::abort();
        return b;
    }();
    return bbs;
}

void ScratchBbs::write() const {
    auto put = [](const std::string& path, const std::string& data) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    };
    put(root + "/BBS/CONFIG.1", config);
    put(root + "/BBS/NODE1/KVDOOR.1", user);
    put(root + "/DOOR/ZAL-STAT.INI", settings);
    put(root + "/DOOR/WISDOM.TXT", wisdom);
}

RemoteLine attachCaller() {
    auto line = std::make_unique<pc::LoopbackLine>();
    auto* raw = line.get();
    return RemoteLine{raw, std::make_unique<pc::Uart>(pc::UartKind::u16550A, 0x2F8, 3, std::move(line))};
}

}  // namespace fuzzing
