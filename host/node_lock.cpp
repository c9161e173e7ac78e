#include "host/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "door_kit/session/node_files.h"
#include "door_kit/session/records.h"
#include "host/host_options.h"
#include "pc/dos_files.h"
#include "pc/file_owner.h"
#include "pc/file_rewrite.h"
#include "pc/host_log.h"

namespace host {
namespace {

// The host path of CONFIG.<node>, found as the door will find it; empty
// when SYSTEM does not lead to one.
std::string configFile(int node) {
    const char* system = std::getenv("SYSTEM");
    std::string dos = system ? std::string(system).substr(0, 80) : "";
    if (dos.empty()) return "";
    if (dos.back() != '\\') dos += '\\';
    auto hp = pc::hostPath(dos + session::configFileName(std::to_string(node)));
    return hp.error || !hp.regularFile ? "" : hp.path;
}

// The host path of the caller record the door rewrites, from its CONFIG.
std::string callerRecordOf(const std::string& config, int node) {
    int fd = ::open(config.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "";
    std::vector<std::uint8_t> bytes(session::configRecordSize);
    bool whole = ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!whole) return "";
    auto decoded = session::decodeConfig(bytes.data());
    auto hp = pc::hostPath(decoded.doorFilesPath + "\\" + session::callerRecordName(std::to_string(node)));
    return hp.error ? "" : hp.path;
}

// The node's lock file, opened as itself (no link followed, nothing but a
// file), made when missing; -1 with errno set. Readable for everyone, so
// that a lock made by one user (a test run as root) never keeps another's
// doors from the node: a lock is taken on a file open for reading too.
int openLockFile(const std::string& path) {
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | flags, 0644);
        if (fd >= 0)
            ::fchmod(fd, 0644);
        else if (errno == EEXIST)  // another door made it just now
            fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The process that holds the lock on the file open at `fd`, from the
// kernel's table of locks; 0 when it is not there to be seen.
int lockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
    auto inode = ":" + std::to_string(st.st_ino);
    int byInode = 0;
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF"; waiters have "->".
        std::istringstream fields(line);
        std::string slot, kind, advisory, mode, file;
        int pid = 0;
        if (!(fields >> slot >> kind >> advisory >> mode >> pid >> file) || kind != "FLOCK" || pid <= 0) continue;
        if (file == device + std::to_string(st.st_ino)) return pid;
        // Some file systems show the device differently from stat.
        if (file.size() > inode.size() && file.compare(file.size() - inode.size(), inode.size(), inode) == 0)
            byInode = pid;
    }
    return byInode;
}

std::string processName(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

NodeLock::~NodeLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string nodeLockPath(int node, const std::string& hostDropFile) {
    auto record = hostDropFile.empty() ? configFile(node) : hostDropFile;
    if (node == 0 || record.empty()) return "";
    // A relative drop file is the door's folder's, as the bridge takes it.
    char cwd[PATH_MAX];
    if (record[0] != '/' && ::getcwd(cwd, sizeof cwd)) record = std::string(cwd) + "/" + record;
    return pc::folderOf(record) + "/zal-door-node" + std::to_string(node) + ".lock";
}

bool NodeLock::take(const std::vector<std::string>& dosArgs, const std::string& hostDropFile, std::string& error) {
    int node = commandLineNode(dosArgs);
    auto path = nodeLockPath(node, hostDropFile);
    if (path.empty()) return true;
    int fd = openLockFile(path);
    if (fd < 0) {
        // A node folder the door may not write: the node's record itself,
        // which holds while nobody replaces it.
        path = hostDropFile.empty() ? configFile(node) : hostDropFile;
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int why = errno;
        int holder = why == EWOULDBLOCK ? lockHolder(fd) : 0;
        ::close(fd);
        if (why != EWOULDBLOCK) {
            pc::hostLog("cannot lock " + path + ": " + std::strerror(why) +
                            "; a second door on the node would not be stopped",
                        pc::LogLine::notice);
            return true;
        }
        error = "another door already runs on this node";
        if (holder > 0) {
            auto name = processName(holder);
            error += ": process " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
        }
        error += " holds " + path;
        return false;
    }
    fd_ = fd;
    auto dropFile = hostDropFile.empty() ? callerRecordOf(configFile(node), node) : hostDropFile;
    if (!dropFile.empty()) pc::removeStaleScratch(dropFile);
    return true;
}

}  // namespace host
