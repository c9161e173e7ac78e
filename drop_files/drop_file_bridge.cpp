#include "drop_files/drop_file_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "door_kit/session/node_files.h"
#include "door_kit/session/records.h"
#include "drop_files/drop_file_records.h"
#include "pc/append_file.h"
#include "pc/file_owner.h"
#include "pc/file_rewrite.h"
#include "pc/host_log.h"

namespace drop_files {
namespace {

std::string reason() { return std::strerror(errno); }

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// 0, or the exit code of the refusal with `error` set.
int readHostFile(const std::string& path, std::string& text, std::string& error) {
    // Not blocking on a named pipe someone put there: only a file will do.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + reason();
        if (fd >= 0) close(fd);
        return EX_NOINPUT;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > dropFileLimit) {
        error = path + ": " + (S_ISREG(st.st_mode) ? "larger than any drop file" : "not a file");
        close(fd);
        return S_ISREG(st.st_mode) ? EX_DATAERR : EX_NOINPUT;
    }
    char buf[4096];
    ssize_t n = 0;
    while (text.size() <= dropFileLimit && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    int code = 0;
    if (n < 0) {
        error = "cannot read " + path + ": " + reason();
        code = EX_NOINPUT;
    } else if (text.size() > dropFileLimit) {
        error = path + ": larger than any drop file";
        code = EX_DATAERR;
    }
    close(fd);
    return code;
}

bool memberOf(gid_t group) {
    if (group == getegid()) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(n, 0), group) != groups.begin() + std::max(n, 0);
}

// Empty when the rewrite at the end can succeed as pc::replaceHostFile does
// it: in place when the file may be written, else by a new file renamed over
// it, which needs a folder the door may write and, to keep the file's owner
// and group, the file's owner (in its group) or root. Otherwise why not.
std::string whyNoWriteBack(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string target = real ? real : path;
    std::free(real);
    auto folder = std::filesystem::path(target).parent_path().string();
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) return "";
    int fileError = errno;
    struct stat st {};
    bool folderWritable = faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    int folderError = errno;
    if (folderWritable && stat(target.c_str(), &st) == 0 && st.st_nlink == 1 &&
        (geteuid() == 0 || (st.st_uid == geteuid() && memberOf(st.st_gid))))
        return "";
    auto uid = std::to_string(geteuid());
    if (fileError == EROFS || folderError == EROFS) return "it is on a read-only file system";
    if (fileError != EACCES && fileError != EPERM) return std::strerror(fileError);
    auto owner = pc::foreignOwner(target);
    if (!owner.empty()) owner = "; " + owner;
    if (!folderWritable) return "the file is read-only for uid " + uid + " and so is its folder " + folder + owner;
    return "the file is read-only for uid " + uid + ", and a new one in its place would not keep its owner" + owner;
}

// 0, or the exit code of the refusal with `error` set: the capture goes
// straight into the sysop's folder as the call goes, so that folder must
// take it, found now, before the caller's time runs; and the caller's
// configuration must be able to name it.
int checkCaptureFolder(const std::string& folder, int node, std::string& error) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "--capture-dir " + folder + ": " + (st.st_mode ? "not a folder" : reason());
        return EX_USAGE;
    }
    auto longest = session::findField(session::configFields(), "capturePath")->capacity;
    if (folder.size() > longest || folder.find('\\') != std::string::npos) {
        error = "--capture-dir " + folder + ": the door's configuration names a capture folder of at most " +
                std::to_string(longest) + " characters, none of them a \\";
        return EX_USAGE;
    }
    if (node <= 0) return 0;
    auto file = folder + "/" + session::captureFileName(std::to_string(node));
    if (auto why = pc::whyNotAppendable(file); !why.empty()) {
        error = "cannot keep the capture in " + file + ": " + why;
        return EX_CANTCREAT;
    }
    return 0;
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
bool chooseLine(const DropFileCaller& c, const BridgeOptions& o, const std::string& path, BridgedLine& line,
                std::string& setting, std::string& error) {
    line = lineAsWritten(c);
    if (line.local) return true;
    auto telnet = [&](bool byDefault) {
        // A BBS that writes a drop file has agreed the options with its caller.
        bool on = o.telnet == TelnetChoice::on || (o.telnet == TelnetChoice::byLine && byDefault);
        return std::string(on ? ",telnet=agreed" : "");
    };
    if (c.format == DropFormat::door32) {
        auto fd = "fd:" + std::to_string(c.handle);
        if (c.comm == CommKind::telnet) {
            // BBSes that hand the caller over on stdio write no handle (or
            // one that is no socket), and strip telnet themselves. A handle
            // that is not open is a BBS that meant to hand over a socket
            // and did not: standard output is not the caller then.
            if (c.handle >= 0 && (fcntl(c.handle, F_GETFD) < 0 || c.handle == pc::logFileDescriptor())) {
                error = path + ": line 2: the caller's socket " + std::to_string(c.handle) +
                        " is not open in the door (the BBS must let the door inherit it)";
                return false;
            }
            setting = c.handle >= 0 && isSocket(c.handle) ? fd + telnet(true) : "stdio" + telnet(false);
        } else if (c.handle < 0 || fcntl(c.handle, F_GETFD) < 0 || c.handle == pc::logFileDescriptor()) {
            error = path + ": line 2: expected the descriptor of the caller's serial line, and " +
                    std::to_string(c.handle) + " is not open";
            return false;
        } else {
            setting = fd + telnet(false);
        }
    } else {
        // A remote caller with no line of the sysop's for the port is on
        // standard input and output, as BBSes with a stdio relay (a pty) and
        // pipes hand the caller over.
        if (std::getenv(("DOOR_COM" + std::to_string(line.comPort)).c_str())) return true;
        setting = "stdio" + telnet(false);
    }
    if (o.utf8) setting += ",charset=utf8";
    return true;
}

}  // namespace

int DropFileBridge::open(const BridgeOptions& options, int node, std::string& error) {
    if (options.dropFile.empty()) return 0;
    dropFile_ = absolute(options.dropFile);
    std::string hostText;
    if (int code = readHostFile(dropFile_, hostText, error)) return code;
    DropFileProblem problem;
    auto caller = readDropFile(dropFile_, hostText, problem);
    if (!caller) {
        error = dropFile_ + ": line " + std::to_string(problem.line) + ": " + problem.message;
        return EX_DATAERR;
    }
    caller_ = *caller;
    // Found now, before the caller's time runs, not when the time is to go back.
    if (caller_.format == DropFormat::doorSys)
        if (auto why = whyNoWriteBack(dropFile_); !why.empty()) {
            error = "cannot write the time left back to " + dropFile_ + " at the end: " + why;
            return EX_CANTCREAT;
        }
    std::string captureDir;
    if (!options.captureDir.empty()) {
        captureDir = absolute(options.captureDir);
        if (int code = checkCaptureFolder(captureDir, node, error)) return code;
    }
    BridgedLine line;
    std::string setting;
    if (!chooseLine(caller_, options, dropFile_, line, setting, error)) return EX_UNAVAILABLE;

    node_ = node;
    if (node_ && caller_.node > 0 && caller_.node != node_)
        pc::hostLog(dropFile_ + ": line " + (caller_.format == DropFormat::door32 ? "11" : "4") + " is node " +
                        std::to_string(caller_.node) + " but the command line says node " + std::to_string(node_) +
                        ": check the node in the BBS's door entry",
                    pc::LogLine::notice);
    if (!folder_.make(error)) return EX_OSERR;
    const auto& folder = folder_.path();
    if (node_) {
        auto records = bridgedRecords(caller_, node_, line, captureDir);
        auto n = std::to_string(node_);
        if (!writeNewFile(folder + "/" + session::configFileName(n), records.config) ||
            !writeNewFile(folder + "/" + session::callerRecordName(n), records.user)) {
            error = "cannot write the door's records in " + folder + ": " + reason();
            return EX_OSERR;
        }
        struct stat st {};
        stat((folder + "/" + session::callerRecordName(n)).c_str(), &st);
        userFile_ = st.st_ino;
    }
    setenv("SYSTEM", "Z:\\", 1);
    setenv("DOOR_DRIVE_Z", folder.c_str(), 1);
    if (!setting.empty()) setenv(("DOOR_COM" + std::to_string(line.comPort)).c_str(), setting.c_str(), 1);
    return 0;
}

bool DropFileBridge::finish() {
    if (!folder_.made()) return true;
    bool written = true;
    if (node_) written = writeBack();
    folder_.remove();
    return written;
}

DropFileBridge::~DropFileBridge() { finish(); }

bool DropFileBridge::writeBack() {
    if (caller_.format != DropFormat::doorSys) return true;
    auto path = folder_.path() + "/" + session::callerRecordName(std::to_string(node_));
    // The door's shutdown replaces the file; a door that ended before it
    // wrote nothing back, and neither does the bridge.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_ino == userFile_) return true;
    auto user = readSmallFile(path, session::userRecordSize);
    if (user.empty()) return true;
    // The file as it is now: what the BBS changed in it meanwhile stays. One
    // that is no DOOR.SYS any more is the BBS's to keep as it is.
    std::string now, error;
    DropFileProblem problem;
    if (readHostFile(dropFile_, now, error)) {
        pc::hostLog("cannot write the time left back: " + error);
        return false;
    }
    if (dropFileFormat(dropFile_, now) != DropFormat::doorSys || !readDropFile(dropFile_, now, problem)) {
        auto why = problem.line ? " (line " + std::to_string(problem.line) + ": " + problem.message + ")" : "";
        pc::hostLog("the time left is not written back: " + dropFile_ + " is no longer a DOOR.SYS the door can read" +
                        why,
                    pc::LogLine::notice);
        return true;
    }
    auto text = doorSysWithTimeLeft(now, session::decodeUser(user.data()).timeLeft);
    if (text == now) return true;
    auto r = pc::replaceHostFile(dropFile_, text.data(), text.size());
    if (r.error) pc::hostLog("cannot write the time left back to " + dropFile_ + ": " + std::strerror(r.error));
    return r.error == 0;
}

}  // namespace drop_files
