#include "fuzz/door_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "door_kit/session/records.h"
#include "door_kit/sysop/direct_video.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/support/fresh_door.h"
#include "tools/record_text.h"

namespace fuzzing {
namespace fs = std::filesystem;

namespace {

std::string startFolder;  // where the fuzzer was started
std::uint16_t sysopKey = 0;
std::function<bool()> idleAct;
pc::Nanos idleSpan = 0;

void setField(const std::vector<session::FieldInfo>& fields, std::string& bytes, const char* name, const char* value) {
    auto* f = tools::findField(fields, name);
    if (f) tools::setField(*f, value, reinterpret_cast<std::uint8_t*>(bytes.data()));
}

// A memory file system keeps the door's file work (its caller record is flushed
// to disk at every end) from costing more than the rest of a run.
fs::path scratchParent() {
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratchBbs().root, ec);
}

}  // namespace

void freshMachine() {
    testing_support::resetEverything();
    sysop::videoInit();
    pc::setCommandLine({"door", "1"});
    sysopKey = 0;
    idleAct = nullptr;
    idleSpan = 0;
    pc::setIdleHook([] {
        if (sysopKey) pc::pushKey(sysopKey);  // a full buffer drops it
        bool woken = idleAct && idleAct();
        pc::advanceClock(idleSpan);
        return woken;
    });
}

void sysopAnswers(std::uint16_t key) { sysopKey = key; }
void whenIdle(std::function<bool()> act) { idleAct = std::move(act); }
void idleAtLeast(pc::Nanos span) { idleSpan = span; }

void setUser(std::string& b, const char* field, const char* value) { setField(session::userFields(), b, field, value); }
void setConfig(std::string& b, const char* field, const char* value) {
    setField(session::configFields(), b, field, value);
}

ScratchBbs& scratchBbs() {
    static ScratchBbs bbs = [] {
        ScratchBbs b;
        std::string pattern = (scratchParent() / "door-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        b.root = pattern;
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
        return b;
    }();
    static bool removedAtExit = (std::atexit(removeScratch), true);
    (void)removedAtExit;
    return bbs;
}

namespace {

// A file as the harness last wrote it: most runs give most files the same
// bytes, and a file the door has not touched since is not written again.
struct Written {
    std::string data;
    struct stat st {};
};

bool same(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void put(const std::string& path, const std::string& data) {
    static std::map<std::string, Written> written;
    auto& w = written[path];
    struct stat now {};
    if (w.data == data && stat(path.c_str(), &now) == 0 && same(now, w.st)) return;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    w.data = data;
    if (stat(path.c_str(), &w.st) != 0) w.st = {};
}

}  // namespace

void ScratchBbs::write() const {
    put(root + "/BBS/CONFIG.1", config);
    put(root + "/BBS/NODE1/KVDOOR.1", user);
    put(root + "/DOOR/ZAL-STAT.INI", settings);
    put(root + "/DOOR/WISDOM.TXT", wisdom);
}

InDoorFolder::InDoorFolder() {
    if (chdir((scratchBbs().root + "/DOOR").c_str()) != 0) std::abort();
}

InDoorFolder::~InDoorFolder() {
    if (chdir(startFolder.c_str()) != 0) std::abort();
}

int lowestFreeDescriptor() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    ::close(fd);
    return fd;
}

void expectNothingLeftOpen(int lowestFree) {
    if (lowestFreeDescriptor() <= lowestFree) return;
    char target[4096] = "?";
    auto link = "/proc/self/fd/" + std::to_string(lowestFree);
    auto n = ::readlink(link.c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 1] = '\0';
    std::fprintf(stderr, "fuzz harness: the run left descriptor %d open (%s)\n", lowestFree, target);
    std::abort();
}

RemoteLine attachCaller() {
    auto line = std::make_unique<pc::LoopbackLine>();
    auto* raw = line.get();
    return RemoteLine{raw, std::make_unique<pc::Uart>(pc::UartKind::u16550A, 0x2F8, 3, std::move(line))};
}

}  // namespace fuzzing

// A crash in the middle of a run happens in the door's folder: unless told
// otherwise, libFuzzer is to write what it found where it was started.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::startFolder = std::filesystem::current_path().string();
    static std::vector<char*> args(*argv, *argv + *argc);
    static std::string prefix = "-artifact_prefix=" + fuzzing::startFolder + "/";
    bool given = false;
    for (char* a : args)
        if (std::strncmp(a, "-artifact_prefix=", 17) == 0 || std::strncmp(a, "-exact_artifact_path=", 21) == 0)
            given = true;
    if (!given) {
        args.insert(args.begin() + 1, prefix.data());
        args.push_back(nullptr);
        *argc = static_cast<int>(args.size() - 1);
        *argv = args.data();
    }
    return 0;
}
