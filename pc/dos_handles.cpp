#include "pc/dos_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "pc/dos_files.h"

namespace pc {
namespace {

// Handles 0-4 are DOS's own devices; FILES=20 leaves 5-19 for files.
constexpr DosHandle firstFileHandle = 5;
constexpr std::size_t handleCount = 20;

struct OpenFile {
    int fd = -1;
    bool writable = false;
    std::string dosPath, hostPath;
};

struct LockedRegion {
    DosHandle handle = 0;  // 0: a free entry
    std::uint32_t offset = 0, length = 0;
};

std::array<OpenFile, handleCount> files;
std::array<LockedRegion, dosLockTable> locks;
FileFailure lastFailure;

int failed(int dosError, std::string_view dosPath, std::string hostPath, FileAction action, int hostError,
           std::string detail = {}) {
    lastFailure = {std::string(dosPath), std::move(hostPath), action, hostError, std::move(detail)};
    return dosError;
}

int failed(int dosError, const OpenFile& f, FileAction action, int hostError) {
    return failed(dosError, f.dosPath, f.hostPath, action, hostError);
}

int dosErrorFor(int err) {
    switch (err) {
    case ENOENT: return dosErrFileNotFound;
    case ENOTDIR: return dosErrPathNotFound;
    case EMFILE:
    case ENFILE: return dosErrTooManyFiles;
    default: return dosErrAccessDenied;
    }
}

OpenFile* fileOf(DosHandle handle) {
    if (handle < firstFileHandle || handle >= handleCount || files[handle].fd < 0) return nullptr;
    return &files[handle];
}

int freeHandle() {
    for (std::size_t h = firstFileHandle; h < handleCount; ++h)
        if (files[h].fd < 0) return static_cast<int>(h);
    return -1;
}

// A name in a shared folder may be a link or a FIFO that someone else put
// there: a link is followed only when it is the door's own user's or root's
// (as the kernel's protected links are), and only a regular file is taken.
int openHostFile(const std::string& path, int flags, int& err) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == ELOOP) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            (link.st_uid == ::geteuid() || link.st_uid == 0))
            fd = ::open(path.c_str(), flags, 0666);
        else
            errno = EACCES;
    }
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        err = EACCES;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int openAs(std::string_view dosPath, int flags, FileAction action, DosHandle& handle) {
    auto hp = hostPath(dosPath);
    if (hp.error) return failed(dosErrPathNotFound, dosPath, hp.path, action, ENOENT);
    int h = freeHandle();
    if (h < 0) return failed(dosErrTooManyFiles, dosPath, hp.path, action, EMFILE);
    int err = 0;
    int fd = openHostFile(hp.path, flags, err);
    if (fd < 0) {
        if (err == EEXIST) return failed(dosErrFileExists, dosPath, hp.path, action, err);
        auto folder = hp.path.substr(0, hp.path.rfind('/') + 1);
        struct stat st {};
        bool noFolder = err == ENOENT && !folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
        return failed(noFolder ? dosErrPathNotFound : dosErrorFor(err), dosPath, hp.path, action, err);
    }
    files[static_cast<std::size_t>(h)] = {fd, (flags & O_ACCMODE) != O_RDONLY, std::string(dosPath), hp.path};
    handle = static_cast<DosHandle>(h);
    return 0;
}

bool overlaps(const LockedRegion& r, std::uint64_t offset, std::uint64_t length) {
    return offset < std::uint64_t{r.offset} + r.length && std::uint64_t{r.offset} < offset + length;
}

int setLock(const OpenFile& f, short type, std::uint32_t offset, std::uint32_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return ::fcntl(f.fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

}  // namespace

int dosOpen(std::string_view dosPath, std::uint8_t mode, DosHandle& handle) {
    int access = mode & 0x07;
    auto action = access == 0 ? FileAction::read : FileAction::readWrite;
    if (access > 2) return failed(dosErrInvalidAccess, dosPath, {}, action, EINVAL);
    return openAs(dosPath, access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR, action, handle);
}

int dosCreateNew(std::string_view dosPath, DosHandle& handle) {
    return openAs(dosPath, O_RDWR | O_CREAT | O_EXCL, FileAction::create, handle);
}

int dosClose(DosHandle handle) {
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::write, EBADF);
    for (auto& r : locks)
        if (r.handle == handle) r = {};
    int fd = std::exchange(f->fd, -1);
    if (::close(fd) != 0 && f->writable) return failed(dosErrWriteFault, *f, FileAction::write, errno);
    return 0;
}

int dosRead(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& got) {
    got = 0;
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::readRecord, EBADF);
    auto* out = static_cast<char*>(buffer);
    while (got < count) {
        auto n = ::read(f->fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno == EBADF ? dosErrAccessDenied : dosErrReadFault, *f, FileAction::readRecord,
                                 errno);
        if (n == 0) break;
        got = static_cast<std::uint16_t>(got + n);
    }
    return 0;
}

int dosWrite(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& written) {
    written = 0;
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::write, EBADF);
    const auto* in = static_cast<const char*>(buffer);
    while (written < count) {
        auto n = ::write(f->fd, in + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
            // A full disk: DOS writes what fits and says how much.
            failed(0, *f, FileAction::write, errno);
            return 0;
        }
        if (n < 0) return failed(errno == EBADF ? dosErrAccessDenied : dosErrWriteFault, *f, FileAction::write, errno);
        written = static_cast<std::uint16_t>(written + n);
    }
    return 0;
}

int dosSeek(DosHandle handle, std::uint8_t origin, std::int32_t offset, std::uint32_t& position) {
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::readRecord, EBADF);
    if (origin > 2) return failed(dosErrInvalidFunction, *f, FileAction::readRecord, EINVAL);
    // From the start, CX:DX is a position up to 4 GB; from elsewhere, a distance either way.
    off_t distance = origin == 0 ? static_cast<off_t>(static_cast<std::uint32_t>(offset)) : offset;
    auto at = ::lseek(f->fd, distance, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) return failed(dosErrInvalidFunction, *f, FileAction::readRecord, errno);
    position = static_cast<std::uint32_t>(at);
    return 0;
}

int dosLock(DosHandle handle, std::uint32_t offset, std::uint32_t length) {
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::lock, EBADF);
    if (length == 0) return failed(dosErrInvalidFunction, *f, FileAction::lock, EINVAL);
    LockedRegion* entry = nullptr;
    for (auto& r : locks) {
        if (r.handle == handle && overlaps(r, offset, length))
            return failed(dosErrLockViolation, *f, FileAction::lock, EAGAIN);
        if (r.handle == 0 && !entry) entry = &r;
    }
    if (!entry) return failed(dosErrSharingBufferExceeded, *f, FileAction::lock, ENOLCK);
    if (int err = setLock(*f, f->writable ? F_WRLCK : F_RDLCK, offset, length)) {
        int code = err == EAGAIN || err == EACCES ? dosErrLockViolation
                   : err == ENOLCK               ? dosErrSharingBufferExceeded
                                                 : dosErrInvalidFunction;
        return failed(code, *f, FileAction::lock, err);
    }
    *entry = {handle, offset, length};
    return 0;
}

int dosUnlock(DosHandle handle, std::uint32_t offset, std::uint32_t length) {
    auto* f = fileOf(handle);
    if (!f) return failed(dosErrInvalidHandle, {}, {}, FileAction::lock, EBADF);
    for (auto& r : locks) {
        if (r.handle != handle || r.offset != offset || r.length != length) continue;
        if (int err = setLock(*f, F_UNLCK, offset, length)) return failed(dosErrInvalidFunction, *f, FileAction::lock, err);
        r = {};
        return 0;
    }
    return failed(dosErrLockViolation, f->dosPath, f->hostPath, FileAction::lock, 0,
                  "that region is not locked through this handle");
}

const FileFailure& dosLastFailure() { return lastFailure; }

void resetDosHandles() {
    for (auto& f : files) {
        if (f.fd >= 0) ::close(f.fd);
        f = {};
    }
    locks = {};
    lastFailure = {};
}

}  // namespace pc
