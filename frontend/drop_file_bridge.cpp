#include "frontend/drop_file_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door_kit/session/records.h"
#include "frontend/drop_file_records.h"
#include "frontend/node_number.h"
#include "pc/append_file.h"
#include "pc/dos_files.h"

namespace frontend {
namespace {

std::string reason() { return std::strerror(errno); }

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

bool readHostFile(const std::string& path, std::string& text, std::string& error) {
    // Not blocking on a named pipe someone put there: only a file will do.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + reason();
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > dropFileLimit) {
        error = path + ": " + (S_ISREG(st.st_mode) ? "larger than any drop file" : "not a file");
        close(fd);
        return false;
    }
    char buf[4096];
    ssize_t n = 0;
    while (text.size() <= dropFileLimit && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    if (n < 0) error = "cannot read " + path + ": " + reason();
    else if (text.size() > dropFileLimit) error = path + ": larger than any drop file";
    close(fd);
    return error.empty();
}

bool writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

std::vector<std::uint8_t> readSmallFile(const std::string& path, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    auto n = read(fd, bytes.data(), size);
    close(fd);
    if (n != static_cast<ssize_t>(size)) return {};
    return bytes;
}

bool isSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The DOOR_COMn setting for the caller's line, empty when DOOR_COMn is the
// sysop's own or the session is local; false with `error` when no line
// fits what the file says.
bool chooseLine(const DropFileCaller& c, const HostOptions& o, const std::string& path, BridgedLine& line,
                std::string& setting, std::string& error) {
    line = lineAsWritten(c);
    if (line.local) return true;
    auto telnet = [&](bool byDefault) {
        // A host that writes a drop file has agreed the options with its caller.
        bool on = o.telnet == TelnetChoice::on || (o.telnet == TelnetChoice::byLine && byDefault);
        return std::string(on ? ",telnet=agreed" : "");
    };
    if (c.format == DropFormat::door32) {
        auto fd = "fd:" + std::to_string(c.handle);
        if (c.comm == CommKind::telnet) {
            // Hosts that hand the caller over on stdio write no handle (or
            // one that is no socket), and strip telnet themselves.
            setting = c.handle >= 0 && isSocket(c.handle) ? fd + telnet(true) : "stdio" + telnet(false);
        } else if (c.handle < 0 || fcntl(c.handle, F_GETFD) < 0) {
            error = path + ": line 2: expected the descriptor of the caller's serial line, and " +
                    std::to_string(c.handle) + " is not open";
            return false;
        } else {
            setting = fd + telnet(false);
        }
    } else {
        // A remote caller with no line of the sysop's for the port is on
        // standard input and output, as hosts with a stdio relay (a pty) and
        // pipes hand the caller over.
        if (std::getenv(("DOOR_COM" + std::to_string(line.comPort)).c_str())) return true;
        setting = "stdio" + telnet(false);
    }
    if (o.utf8) setting += ",charset=utf8";
    return true;
}

}  // namespace

bool DropFileBridge::open(const HostOptions& options, const std::vector<std::string>& dosArgs, std::string& error) {
    if (options.dropFile.empty()) return true;
    dropFile_ = absolute(options.dropFile);
    std::string hostText;
    if (!readHostFile(dropFile_, hostText, error)) return false;
    DropFileProblem problem;
    auto caller = readDropFile(dropFile_, hostText, problem);
    if (!caller) {
        error = dropFile_ + ": line " + std::to_string(problem.line) + ": " + problem.message;
        return false;
    }
    caller_ = *caller;
    if (!options.captureDir.empty()) {
        captureDir_ = absolute(options.captureDir);
        struct stat st {};
        if (stat(captureDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = "--capture-dir " + captureDir_ + ": " + (st.st_mode ? "not a folder" : reason());
            return false;
        }
    }
    BridgedLine line;
    std::string setting;
    if (!chooseLine(caller_, options, dropFile_, line, setting, error)) return false;

    if (!folder_.make(error)) return false;
    const auto& folder = folder_.path();
    node_ = commandLineNode(dosArgs);
    if (node_) {
        auto records = bridgedRecords(caller_, node_, line, !captureDir_.empty());
        auto n = std::to_string(node_);
        if (!writeNewFile(folder + "/CONFIG." + n, records.config) ||
            !writeNewFile(folder + "/KVDOOR." + n, records.user)) {
            error = "cannot write the door's records in " + folder + ": " + reason();
            return false;
        }
        struct stat st {};
        stat((folder + "/KVDOOR." + n).c_str(), &st);
        userFile_ = st.st_ino;
    }
    setenv("SYSTEM", "Z:\\", 1);
    setenv("DOOR_DRIVE_Z", folder.c_str(), 1);
    if (!setting.empty()) setenv(("DOOR_COM" + std::to_string(line.comPort)).c_str(), setting.c_str(), 1);
    return true;
}

DropFileBridge::~DropFileBridge() {
    if (!folder_.made() || !node_) return;
    writeBack();
    keepCapture();
}

void DropFileBridge::writeBack() {
    if (caller_.format != DropFormat::doorSys) return;
    auto path = folder_.path() + "/KVDOOR." + std::to_string(node_);
    // The door's shutdown replaces the file; a door that ended before it
    // wrote nothing back, and neither does the bridge.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_ino == userFile_) return;
    auto user = readSmallFile(path, session::userRecordSize);
    if (user.empty()) return;
    // The file as it is now: what the host changed meanwhile stays.
    std::string now, error;
    DropFileProblem problem;
    if (!readHostFile(dropFile_, now, error)) {
        std::fprintf(stderr, "the time left is not written back: %s\n", error.c_str());
        return;
    }
    if (dropFileFormat(dropFile_, now) != DropFormat::doorSys || !readDropFile(dropFile_, now, problem)) {
        auto why = problem.line ? " (line " + std::to_string(problem.line) + ": " + problem.message + ")" : "";
        std::fprintf(stderr, "the time left is not written back: %s is no longer a DOOR.SYS the door can read%s\n",
                     dropFile_.c_str(), why.c_str());
        return;
    }
    auto text = doorSysWithTimeLeft(now, session::decodeUser(user.data()).timeLeft);
    if (text == now) return;
    auto r = pc::replaceHostFile(dropFile_, text.data(), text.size());
    if (r.error) std::fprintf(stderr, "cannot write the time left back to %s: %s\n", dropFile_.c_str(), std::strerror(r.error));
}

void DropFileBridge::keepCapture() {
    if (captureDir_.empty()) return;
    auto name = "KVCAP" + std::to_string(node_) + ".CAP";
    int in = ::open((folder_.path() + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return;
    auto target = captureDir_ + "/" + name;
    auto opened = pc::openForAppending(target);
    if (opened.fd < 0) {
        close(in);
        std::fprintf(stderr, "cannot keep the capture in %s: %s\n", target.c_str(),
                     opened.notAFile.empty() ? std::strerror(opened.error) : opened.notAFile.c_str());
        return;
    }
    int out = opened.fd;
    bool ok = true;
    char buf[8192];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) > 0) ok = write(out, buf, static_cast<std::size_t>(n)) == n;
    if (close(out) != 0) ok = false;
    close(in);
    if (!ok) std::fprintf(stderr, "cannot keep the capture in %s: %s\n", target.c_str(), std::strerror(errno));
}

}  // namespace frontend
