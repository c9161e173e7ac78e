#include "pc/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {
namespace {

std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
    if (S_ISFIFO(mode)) return "a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    if (S_ISDIR(mode)) return "a folder, not a file";
    return "not a regular file";
}

constexpr const char* linkedFile = "a file with other hard links, which is not written to";

std::string readOnly(const std::string& what) {
    if (errno == EROFS) return "it is on a read-only file system";
    if (errno != EACCES && errno != EPERM) return std::strerror(errno);
    return what + " is read-only for uid " + std::to_string(::geteuid());
}

}  // namespace

AppendOpen openForAppending(const std::string& hostPath) {
    AppendOpen r;
    // Non-blocking only for the open: a named pipe nobody reads refuses at
    // once instead of holding the door.
    // A file it makes holds the session: for the door's user alone.
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0600);
    struct stat st {};
    if (fd < 0) {
        r.error = errno;
        if (::lstat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) r.refused = kindOf(st.st_mode);
        return r;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        r.error = EINVAL;
        r.refused = S_ISREG(st.st_mode) ? linkedFile : kindOf(st.st_mode);
        ::close(fd);
        return r;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.fd = fd;
    return r;
}

std::string whyNotAppendable(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return kindOf(st.st_mode);
        if (st.st_nlink != 1) return linkedFile;
        return ::faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) == 0 ? "" : readOnly("the file");
    }
    if (errno != ENOENT) return std::strerror(errno);
    auto slash = hostPath.rfind('/');
    auto folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? "" : readOnly("the folder " + folder);
}

}  // namespace pc
