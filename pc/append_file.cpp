#include "pc/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        if (::lstat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) r.notAFile = kindOf(st.st_mode);
        return r;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = EINVAL;
        r.notAFile = kindOf(st.st_mode);
        ::close(fd);
        return r;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.fd = fd;
    return r;
}

}  // namespace pc
