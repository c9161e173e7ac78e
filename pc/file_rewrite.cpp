// The rewrite of a whole file (replaceHostFile). The new contents go to a
// scratch file beside the old one, flushed, and renamed over it, so a crash,
// a kill or a full disk leaves the old file or the new one, never a part.
// The file keeps what the host knows it by: its owner, group, mode and
// extended attributes (POSIX ACLs among them); a symbolic link stays a link
// and its target is rewritten; a file with other hard links, or one whose
// folder the door may not write, whose owner it may not give away or whose
// attributes it cannot carry over, is rewritten in place instead.
#include "pc/file_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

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

bool writeAllAt(int fd, const char* data, std::size_t size, off_t at = 0) {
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

bool copyTail(int from, int to, off_t at) {
    char buf[16384];
    for (;;) {
        auto n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAllAt(to, buf, static_cast<std::size_t>(n), at)) return false;
        at += n;
    }
}

// The names of a file's extended attributes; false when they cannot be read.
bool attributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        auto size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // none where the file system keeps none
        std::string list(static_cast<std::size_t>(size), '\0');
        auto got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // one was added meanwhile
        if (got < 0) return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            auto end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
}

bool attributeValue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        auto size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        auto got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
}

// Gives `to` the extended attributes of `from`, and only those: an ACL the
// folder's default gave the new file goes when the old one had none. False
// when one cannot be carried over (a security label the door may not set).
bool copyAttributes(int from, int to) {
    std::vector<std::string> wanted, present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present)) return false;
    for (auto& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    std::string value, now;
    for (auto& name : wanted) {
        if (!attributeValue(from, name, value)) return false;
        if (attributeValue(to, name, now) && now == value) continue;
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The file itself, for those the rename would take from the host. The
// whole new text goes in with one write and a shorter one is cut after it,
// so a kill leaves the old text, the new one, or (between the write and the
// cut) the new one with the old one's last bytes after it. Growing, the size
// limit and the room are checked before the first byte changes and the size
// stays until that write, so a full disk fails with the old text whole.
// `keepTail`: the bytes past the new text stay as they are.
ReplaceResult rewriteInPlace(int dir, const std::string& name, const struct stat& old, const char* data,
                             std::size_t size, bool keepTail) {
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
    if (wanted > now.st_size) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(wanted) > limit.rlim_cur) {
            r.error = EFBIG;
            return r;
        }
        if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, wanted) != 0 && errno != EOPNOTSUPP) {
            r.error = lastError();
            return r;
        }
    }
    bool cut = !keepTail && now.st_size > wanted;
    if (!writeAllAt(fd.get(), data, size) || (cut && ::ftruncate(fd.get(), wanted) != 0) || ::fsync(fd.get()) != 0 ||
        fd.close() != 0)
        r.error = lastError();
    return r;
}

// Where a rewrite of `hostPath` writes: the folder and name of the file
// itself, a symbolic link's target for a link.
struct RewriteTarget {
    std::string folder, name;
    int error = 0;
};

RewriteTarget rewriteTarget(const std::string& hostPath) {
    RewriteTarget t;
    std::string target = hostPath;
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(hostPath.c_str(), nullptr);
        if (!real) {
            t.error = lastError();
            return t;
        }
        target = real;
        std::free(real);
    }
    auto slash = target.rfind('/');
    t.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    t.name = slash == std::string::npos ? target : target.substr(slash + 1);
    return t;
}

bool isScratchName(std::string_view entry, std::string_view fileName) {
    constexpr std::string_view mark = ".$$$";
    if (entry.size() != fileName.size() + mark.size() + scratchLetters) return false;
    if (entry.substr(0, fileName.size()) != fileName || entry.substr(fileName.size(), mark.size()) != mark) return false;
    auto letters = entry.substr(fileName.size() + mark.size());
    return letters.find_first_not_of(std::string_view(nameLetters, nameLetterCount)) == std::string_view::npos;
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

void removeStaleScratch(const std::string& hostPath) {
    auto t = rewriteTarget(hostPath);
    if (t.error) return;
    Descriptor dir(::open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return;
    DIR* list = ::fdopendir(::dup(dir.get()));
    if (!list) return;
    std::vector<std::string> stale;
    while (auto* e = ::readdir(list))
        if (isScratchName(e->d_name, t.name)) stale.push_back(e->d_name);
    ::closedir(list);
    for (auto& name : stale) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

ReplaceResult replaceHostFile(const std::string& hostPath, const void* data, std::size_t size, bool keepTail) {
    ReplaceResult r;
    const auto* bytes = static_cast<const char*>(data);
    auto t = rewriteTarget(hostPath);
    if (t.error) {
        r.error = t.error;
        return r;
    }
    const auto& name = t.name;
    Descriptor dir(::open(t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        r.error = lastError();
        return r;
    }

    struct stat old {};
    bool hadOld = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!hadOld && errno != ENOENT) {
        r.error = lastError();
        return r;
    }
    if (hadOld && !S_ISREG(old.st_mode)) {
        r.error = S_ISDIR(old.st_mode) ? EISDIR : S_ISLNK(old.st_mode) ? ELOOP : EINVAL;
        return r;
    }
    auto inPlace = [&] { return rewriteInPlace(dir.get(), name, old, bytes, size, keepTail); };
    if (hadOld && old.st_nlink > 1) return inPlace();
    // The old file, for its attributes and the tail a record keeps; one
    // that cannot be read for them is rewritten in place.
    Descriptor oldFd(hadOld ? ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat opened {};
    if (hadOld && (oldFd.get() < 0 || ::fstat(oldFd.get(), &opened) != 0 || opened.st_ino != old.st_ino ||
                   opened.st_dev != old.st_dev))
        return inPlace();

    std::string scratch;
    int made = -1;
    for (int i = 0; i < scratchTries && made < 0; ++i) {
        scratch = nextScratchName(name);
        made = ::openat(dir.get(), scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        hadOld ? 0600 : 0666);
        if (made < 0 && errno != EEXIST) break;
    }
    if (made < 0) {
        if (hadOld && (errno == EACCES || errno == EPERM || errno == EROFS)) return inPlace();
        r.error = lastError();
        return r;
    }
    Descriptor fd(made);
    auto discard = [&] { ::unlinkat(dir.get(), scratch.c_str(), 0); };

    if (hadOld) {
        // Owner first: a change of owner clears the set-id bits of the mode;
        // the attributes last, as an ACL sets the mode's group bits.
        struct stat mine {};
        bool kept = ::fstat(fd.get(), &mine) == 0 &&
                    ((mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) ||
                     ::fchown(fd.get(), old.st_uid, old.st_gid) == 0) &&
                    ::fchmod(fd.get(), old.st_mode & 07777) == 0 && copyAttributes(oldFd.get(), fd.get());
        if (!kept) {
            discard();
            return inPlace();
        }
    }
    r.created = true;
    errno = 0;
    bool written = writeAllAt(fd.get(), bytes, size) &&
                   (!keepTail || !hadOld || copyTail(oldFd.get(), fd.get(), static_cast<off_t>(size)));
    if (!written || ::fsync(fd.get()) != 0 || fd.close() != 0 ||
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
