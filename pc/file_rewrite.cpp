// The rewrite of a whole file (replaceHostFile). The new contents go to a
// scratch file beside the old one, flushed, and renamed over it, so a crash,
// a kill or a full disk leaves the old file or the new one, never a part.
// The file keeps what the host knows it by: its owner, group and mode; a
// symbolic link stays a link and its target is rewritten; a file with other
// hard links, or one whose folder the door may not write or whose owner it
// may not give away, is rewritten in place instead.
#include "pc/file_rewrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "pc/dos_files.h"

namespace pc {
namespace {

// Enough that only names planted on purpose, all of them, make it fail.
constexpr int scratchTries = 64;
constexpr char nameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int nameLetterCount = sizeof nameLetters - 1;
constexpr int scratchLetters = 8;

std::uint64_t seededState = 0;

std::uint64_t randomBits() {
    if (seededState != 0) {
        // splitmix64: the fixed sequence tests ask for.
        std::uint64_t z = seededState += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint64_t bits = 0;
    ssize_t n;
    do n = ::getrandom(&bits, sizeof bits, 0);
    while (n < 0 && errno == EINTR);
    // Without the system's generator the names are merely unlikely; the
    // exclusive create still never touches a planted one.
    if (n != static_cast<ssize_t>(sizeof bits))
        bits ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                static_cast<std::uint64_t>(::getpid()) << 32;
    return bits;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, for the close's own result (a delayed write error shows there).
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

int lastError() { return errno ? errno : EIO; }

bool writeAllAt(int fd, const char* data, std::size_t size) {
    off_t at = 0;
    while (size > 0) {
        auto n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The file itself, for those the rename would take from the host. Room for a
// longer record is taken before the first byte changes, so a full disk fails
// with the old contents whole; a record of the old size needs no new room.
ReplaceResult rewriteInPlace(int dir, const std::string& name, const struct stat& old, const char* data,
                             std::size_t size) {
    ReplaceResult r;
    errno = 0;
    Descriptor fd(::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        r.error = lastError();
        return r;
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
        r.error = EBUSY;  // replaced under us: leave the newcomer alone
        return r;
    }
    r.created = true;
    auto wanted = static_cast<off_t>(size);
    if (wanted > now.st_size && ::fallocate(fd.get(), 0, 0, wanted) != 0 && errno != EOPNOTSUPP) {
        r.error = lastError();
        return r;
    }
    if (!writeAllAt(fd.get(), data, size) || (now.st_size > wanted && ::ftruncate(fd.get(), wanted) != 0) ||
        ::fsync(fd.get()) != 0 || fd.close() != 0)
        r.error = lastError();
    return r;
}

}  // namespace

std::string nextScratchName(std::string_view fileName) {
    std::string name(fileName);
    name += ".$$$";
    auto bits = randomBits();
    for (int i = 0; i < scratchLetters; ++i) {
        name += nameLetters[bits % nameLetterCount];
        bits /= nameLetterCount;
    }
    return name;
}

void seedScratchNames(std::uint64_t seed) { seededState = seed; }

ReplaceResult replaceHostFile(const std::string& hostPath, const void* data, std::size_t size) {
    ReplaceResult r;
    const auto* bytes = static_cast<const char*>(data);
    std::string target = hostPath;
    struct stat old {};
    if (::lstat(hostPath.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) {
        char* real = ::realpath(hostPath.c_str(), nullptr);
        if (!real) {
            r.error = lastError();
            return r;
        }
        target = real;
        std::free(real);
    }
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        r.error = lastError();
        return r;
    }

    bool hadOld = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!hadOld && errno != ENOENT) {
        r.error = lastError();
        return r;
    }
    if (hadOld && !S_ISREG(old.st_mode)) {
        r.error = S_ISDIR(old.st_mode) ? EISDIR : S_ISLNK(old.st_mode) ? ELOOP : EINVAL;
        return r;
    }
    if (hadOld && old.st_nlink > 1) return rewriteInPlace(dir.get(), name, old, bytes, size);

    std::string scratch;
    int made = -1;
    for (int i = 0; i < scratchTries && made < 0; ++i) {
        scratch = nextScratchName(name);
        made = ::openat(dir.get(), scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        hadOld ? 0600 : 0666);
        if (made < 0 && errno != EEXIST) break;
    }
    if (made < 0) {
        if (hadOld && (errno == EACCES || errno == EPERM || errno == EROFS))
            return rewriteInPlace(dir.get(), name, old, bytes, size);
        r.error = lastError();
        return r;
    }
    Descriptor fd(made);
    auto discard = [&] { ::unlinkat(dir.get(), scratch.c_str(), 0); };

    if (hadOld) {
        // Owner first: a change of owner clears the set-id bits of the mode.
        struct stat mine {};
        bool kept = ::fstat(fd.get(), &mine) == 0 &&
                    ((mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) ||
                     ::fchown(fd.get(), old.st_uid, old.st_gid) == 0) &&
                    ::fchmod(fd.get(), old.st_mode & 07777) == 0;
        if (!kept) {
            discard();
            return rewriteInPlace(dir.get(), name, old, bytes, size);
        }
    }
    r.created = true;
    errno = 0;
    if (!writeAllAt(fd.get(), bytes, size) || ::fsync(fd.get()) != 0 || fd.close() != 0 ||
        ::renameat(dir.get(), scratch.c_str(), dir.get(), name.c_str()) != 0) {
        r.error = lastError();
        discard();
        return r;
    }
    // The rename lives in the folder: flushed, a power loss cannot bring the
    // old record back. The new one is in place whatever this answers.
    ::fsync(dir.get());
    return r;
}

}  // namespace pc
