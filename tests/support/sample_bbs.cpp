#include "tests/support/sample_bbs.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "door_kit/session/records.h"
#include "tools/record_text.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeWhole(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

SampleBbs::SampleBbs()
    : bbs(root.path / "BBS"),
      node(bbs / "NODE1"),
      capture(bbs / "CAPTURE"),
      door(root.path / "DOOR"),
      config(session::configRecordSize, 0),
      user(session::userRecordSize, 0) {
    fs::create_directories(node);
    fs::create_directories(capture);
    fs::create_directories(door);
    setConfig("doorFilesPath", "C:\\BBS\\NODE1");
    setConfig("capturePath", "C:\\BBS\\CAPTURE");
    setConfig("comPort", "2");
    setConfig("statusFg", "15");
    setConfig("statusBg", "1");
    setConfig("statusPageFg", "14");
    setUser("callerHandle", "Joe Caller");
    setUser("location", "Springfield");
    setUser("terminalMode", "ANS");
    setUser("localMode", "1");
    setUser("timeLeft", "600");
    setUser("baudRate", "38400");
    setUser("recordNode", "1");
    settingsLines = {"C:\\BBS\\NODE1", "WISDOM.TXT", "@X01", "@X0B", "@X0E", "@X0F", "A", "New User", "B", "Member"};
    wisdomLines = {"1", "Wisdom for all."};
    // Headless, with a socket a sysop could attach to: a pause waits for
    // its key as at a node with someone at it.
    env = {{"SYSTEM", "C:\\BBS"},
           {"DOOR_DRIVE_C", root.path.string()},
           {"DOOR_CONSOLE", "socket:" + (root.path / "console.sock").string()}};
}

void SampleBbs::setUser(const std::string& field, const std::string& value) {
    const auto* f = tools::findField(session::userFields(), field);
    if (!f || !tools::setField(*f, value, user.data()).empty()) throw std::invalid_argument(field);
}

void SampleBbs::setConfig(const std::string& field, const std::string& value) {
    const auto* f = tools::findField(session::configFields(), field);
    if (!f || !tools::setField(*f, value, config.data()).empty()) throw std::invalid_argument(field);
}

void SampleBbs::writeFiles() {
    writeWhole(bbs / "CONFIG.1", std::string(config.begin(), config.end()));
    writeWhole(node / "KVDOOR.1", std::string(user.begin(), user.end()));
    std::string ini, wisdom;
    for (auto& l : settingsLines) ini += l + "\r\n";
    for (auto& l : wisdomLines) wisdom += l + "\r\n";
    writeWhole(door / "ZAL-STAT.INI", ini);
    writeWhole(door / "WISDOM.TXT", wisdom);
}

namespace {
constexpr uid_t otherUid = 65534;
constexpr gid_t otherGid = 65534;
}  // namespace

void SampleBbs::runAsOtherUser() {
    otherUser = true;
    if (geteuid() != 0) return;
    // The build folder may be closed to other users (a checkout in a private
    // temporary folder): that user runs a copy of the door from the BBS.
    auto copy = root.path / "zal-status-door";
    fs::copy_file(DOOR_BINARY, copy, fs::copy_options::overwrite_existing);
    program = copy.string();
    if (lchown(root.path.c_str(), otherUid, otherGid) != 0) throw std::runtime_error("chown");
    for (auto& e : fs::recursive_directory_iterator(root.path))
        if (lchown(e.path().c_str(), otherUid, otherGid) != 0) throw std::runtime_error("chown");
}

std::vector<std::uint8_t> SampleBbs::callerRecord() const {
    auto s = readWhole(node / "KVDOOR.1");
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::string SampleBbs::captureText() const { return readWhole(capture / "KVCAP1.CAP"); }

bool SampleBbs::waitForCapture(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
        if (captureText().find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

RunResult SampleBbs::run(const std::vector<std::string>& args) { return run(args, -1, nullptr); }

RunResult SampleBbs::run(const std::vector<std::string>& args, int lineFd, const std::function<void(int)>& peer) {
    auto outFile = root.path / "stdout.txt", errFile = root.path / "stderr.txt", dump = root.path / "screen.txt";
    fs::remove(dump);
    // Standard input is a caller who stays connected and says nothing: a
    // pipe held open until the door has ended.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Everything the child needs is made before the fork: a test may have a
    // thread running (a caller reading), and after a fork only system calls
    // are safe, not the allocator that thread may hold.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (auto& [k, v] : env)
        if (k != "DOOR_SCREEN_DUMP") environment.push_back(k + "=" + v);
    if (screenDump) environment.push_back("DOOR_SCREEN_DUMP=" + dump.string());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    bool asOther = otherUser && geteuid() == 0;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(door.c_str()) != 0) _exit(127);
        int line = lineFd >= 0 ? fcntl(lineFd, F_DUPFD_CLOEXEC, 10) : -1;
        int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(terminalIn >= 0 ? terminalIn : in[0], 0);
        dup2(terminalOut >= 0 ? terminalOut : o, 1);
        dup2(terminalErr >= 0 ? terminalErr : e, 2);
        // A door a test ends with a signal leaves no core behind.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (line >= 0 && lineOnStdio) {
            dup2(line, 0);
            dup2(line, 1);
        } else if (line >= 0) {
            dup2(line, 3);
        }
        if (ownDevFolder) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
                _exit(noNamespace);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strcpy(a.sun_path, "/dev/log");
            if (systemLog >= 0 && bind(systemLog, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(121);
        }
        if (asOther && (setgroups(0, nullptr) != 0 || setgid(otherGid) != 0 || setuid(otherUid) != 0)) _exit(126);
        if (beforeStart) beforeStart();
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    if (lineFd >= 0) close(lineFd);
    if (peer) peer(pid);
    // A door that does not end within a minute has hung: the test fails
    // rather than waiting for ever.
    int status = 0;
    for (int i = 0; waitpid(pid, &status, WNOHANG) == 0; ++i) {
        if (i == 6000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    close(in[1]);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readWhole(outFile);
    r.err = readWhole(errFile);
    r.screen = readWhole(dump);
    return r;
}

}  // namespace testing_support
