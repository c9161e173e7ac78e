#include "pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pc/append_file.h"
#include "pc/dos_number.h"
#include "pc/file_rewrite.h"
#include "pc/host_status.h"
#include "pc/program_end.h"

namespace pc {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;
    mode_t mode = 0;  // 0 when nothing is there
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The entry of `folder` whose name matches `name` without regard to case
// (`name` itself when none does), and what it is.
Entry findEntry(const std::string& folder, const std::string& name) {
    if (auto mode = modeOf(folder + "/" + name)) return {name, mode};
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {name};
    std::string found;
    while (auto* e = ::readdir(dir)) {
        if (sameName(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(dir);
    if (found.empty()) return {name};
    return {found, modeOf(folder + "/" + found)};
}

// A DOS path taken apart without looking at the disk: the drive's host
// folder ("" for the root, "." for the current folder) and the names below it.
struct DosParts {
    std::string root;
    std::vector<std::string> names;
    int error = 0;  // errPathNotFound for a drive without a folder
    std::string exact() const {
        std::string path = root;
        for (auto& n : names) path += "/" + n;
        return path;
    }
};

DosParts split(std::string_view dosPath) {
    DosParts result;
    std::string_view rest = dosPath;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        char drive = static_cast<char>(rest[0] & ~0x20);
        result.root = pcDriveFolder(drive);
        if (result.root.empty()) {
            result.error = errPathNotFound;
            return result;
        }
        while (result.root.size() > 1 && result.root.back() == '/') result.root.pop_back();
        rest.remove_prefix(2);
    } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
        result.root = "";
    } else {
        result.root = ".";
    }
    auto& parts = result.names;
    std::string part;
    auto flush = [&] {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : rest) {
        if (c == '\\' || c == '/')
            flush();
        else
            part += c;
    }
    flush();
    return result;
}

int errorFor(int err) {
    switch (err) {
    case ENOENT: return errFileNotFound;
    case ENOTDIR: return errPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return errAccessDenied;
    default: return errAccessDenied;
    }
}

// The run-time error `code`, with what failed noted for the host's report.
[[noreturn]] void fileError(int code, FileFailure failure, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) {
    noteFileFailure(std::move(failure));
    runtimeError(code, file, line);
}

int openFile(std::string_view dosPath, int flags, FileAction action, std::string* mapped = nullptr) {
    // A file opened as it is named, case and all, needs no search. A new file
    // is made only where the search says (beside a name that differs in case
    // it would be a second file).
    if (auto dos = split(dosPath); !(flags & O_CREAT) && !dos.error && !dos.names.empty()) {
        auto exact = dos.exact();
        if (int fd = ::open(exact.c_str(), flags | O_CLOEXEC); fd >= 0) {
            if (mapped) *mapped = exact;
            return fd;
        }
    }
    auto hp = hostPath(dosPath);
    if (hp.error) fileError(hp.error, {std::string(dosPath), hp.path, action, ENOENT, {}});
    int fd = ::open(hp.path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        int code = err == ENOENT && !isDirectory(hp.path.substr(0, hp.path.rfind('/') + 1)) ? errPathNotFound
                                                                                           : errorFor(err);
        fileError(code, {std::string(dosPath), hp.path, action, err, {}});
    }
    if (mapped) *mapped = hp.path;
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fill(TextFile& f) {
    if (f.atEof) return false;
    ssize_t n;
    do n = ::read(f.fd, f.buffer, sizeof f.buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0) fileError(errDiskRead, {f.dosPath, f.hostPath, FileAction::read, errno, {}});
    f.pos = 0;
    f.end = static_cast<std::size_t>(n);
    if (n == 0) f.atEof = true;
    return n > 0;
}

// Next character without taking it; -1 at end of file (Ctrl-Z ends a text file).
int peekChar(TextFile& f) {
    if (f.pos == f.end && !fill(f)) return -1;
    auto c = static_cast<unsigned char>(f.buffer[f.pos]);
    if (c == 0x1A) return -1;
    return c;
}

void skipLineEnd(TextFile& f) {
    int c = peekChar(f);
    if (c == '\r') {
        ++f.pos;
        c = peekChar(f);
    }
    if (c == '\n') ++f.pos;
}

// A file's text in a report: printable ASCII, and not too much of it.
std::string shownText(const std::string& text) {
    constexpr std::size_t shown = 40;
    std::string out;
    for (char c : text.substr(0, shown)) out += c >= 0x20 && c < 0x7F ? c : '?';
    return text.size() > shown ? out + "..." : out;
}

void requireOpen(const TextFile& f, bool writing) {
    if (f.fd < 0 || f.forWriting != writing) runtimeError(errFileNotOpen);
}

}  // namespace

HostPath hostPath(std::string_view dosPath) {
    HostPath result;
    auto dos = split(dosPath);
    if (dos.error) {
        result.error = dos.error;
        return result;
    }
    const auto& parts = dos.names;
    // Most paths name what is there, case and all: one look settles them.
    auto path = dos.exact();
    if (mode_t mode = parts.empty() ? 0 : modeOf(path)) {
        result.path = path;
        result.regularFile = S_ISREG(mode);
        return result;
    }
    path = dos.root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto entry = findEntry(path, parts[i]);
        path += "/" + entry.name;
        if (i + 1 < parts.size() && !S_ISDIR(entry.mode)) result.error = errPathNotFound;
        if (i + 1 == parts.size()) result.regularFile = S_ISREG(entry.mode);
    }
    if (path.empty()) path = "/";
    result.path = path;
    return result;
}

std::string pcDriveFolder(char drive) {
    std::string name = "DOOR_DRIVE_";
    name += drive;
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

bool fileExists(std::string_view dosPath) {
    if (dosPath.empty()) return false;
    auto hp = hostPath(dosPath);
    return !hp.error && hp.regularFile;
}

void readRecord(std::string_view dosPath, int openMode, void* record, std::size_t size) {
    std::string mapped;
    int fd = openFile(dosPath, openMode == openDenyNone ? O_RDONLY : O_RDWR,
                      openMode == openDenyNone ? FileAction::read : FileAction::readWrite, &mapped);
    auto* out = static_cast<char*>(record);
    std::size_t got = 0;
    errno = 0;
    while (got < size) {
        auto n = ::read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    int err = got < size && errno != 0 ? errno : 0;
    ::close(fd);
    if (got < size)
        fileError(errDiskRead, {std::string(dosPath), mapped, FileAction::readRecord, err,
                                "holds " + std::to_string(got) + " bytes where a record has " + std::to_string(size)});
}

void writeRecord(std::string_view dosPath, const void* record, std::size_t size) {
    auto hp = hostPath(dosPath);
    FileFailure failure{std::string(dosPath), hp.path, FileAction::replace, ENOENT, {}};
    if (hp.error) fileError(hp.error, failure);
    auto r = replaceHostFile(hp.path, record, size, true);
    if (r.error == 0) return;
    failure.error = r.error;
    if (!r.created) fileError(r.error == ENOENT ? errPathNotFound : errorFor(r.error), failure);
    failure.action = FileAction::write;
    fileError(errDiskWrite, failure);
}

void openText(TextFile& f, std::string_view dosPath) {
    f.fd = openFile(dosPath, O_RDONLY, FileAction::read, &f.hostPath);
    f.dosPath = dosPath;
    f.forWriting = false;
    f.pos = f.end = 0;
    f.atEof = false;
}

namespace {

// 0, or the run-time error's number with `failure` saying what failed.
int openForAdding(TextFile& f, std::string_view dosPath, FileFailure& failure) {
    auto hp = hostPath(dosPath);
    struct stat st {};
    bool there = !hp.error && ::lstat(hp.path.c_str(), &st) == 0;
    failure = {std::string(dosPath), hp.path, there ? FileAction::append : FileAction::create, ENOENT, {}};
    if (hp.error) return hp.error;
    auto opened = openForAppending(hp.path);
    if (opened.fd < 0) {
        failure.error = opened.refused.empty() ? opened.error : 0;
        failure.detail = opened.refused;
        return opened.error == ENOENT && !isDirectory(hp.path.substr(0, hp.path.rfind('/') + 1))
                   ? errPathNotFound
                   : errorFor(opened.error);
    }
    f.fd = opened.fd;
    f.dosPath = dosPath;
    f.hostPath = hp.path;
    f.forWriting = true;
    return 0;
}

bool written(TextFile& f, std::string_view text, FileFailure& failure) {
    requireOpen(f, true);
    errno = 0;
    if (writeAll(f.fd, text.data(), text.size())) return true;
    failure = {f.dosPath, f.hostPath, FileAction::write, errno ? errno : EIO, {}};
    return false;
}

bool closed(TextFile& f, FileFailure& failure) {
    if (f.fd < 0) runtimeError(errFileNotOpen);
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) == 0 || !f.forWriting) return true;
    failure = {f.dosPath, f.hostPath, FileAction::write, errno, {}};
    return false;
}

}  // namespace

void appendText(TextFile& f, std::string_view dosPath) {
    FileFailure failure;
    if (int code = openForAdding(f, dosPath, failure)) fileError(code, failure);
}

bool appendText(TextFile& f, std::string_view dosPath, FileFailure& failure) {
    return openForAdding(f, dosPath, failure) == 0;
}

bool isOpen(const TextFile& f) { return f.fd >= 0; }

TextFile::~TextFile() {
    if (fd >= 0) ::close(fd);
}

void closeText(TextFile& f) {
    if (FileFailure failure; !closed(f, failure)) fileError(errDiskWrite, failure);
}

bool closeText(TextFile& f, FileFailure& failure) { return closed(f, failure); }

void writeText(TextFile& f, std::string_view text) {
    if (FileFailure failure; !written(f, text, failure)) fileError(errDiskWrite, failure);
}

bool writeText(TextFile& f, std::string_view text, FileFailure& failure) { return written(f, text, failure); }

std::string readLine(TextFile& f, std::size_t capacity) {
    requireOpen(f, false);
    std::string line;
    for (int c = peekChar(f); c >= 0 && c != '\r' && c != '\n'; c = peekChar(f)) {
        if (line.size() < capacity) line += static_cast<char>(c);
        ++f.pos;
    }
    skipLineEnd(f);
    return line;
}

std::int32_t readInteger(TextFile& f) {
    requireOpen(f, false);
    int c = peekChar(f);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++f.pos;
        c = peekChar(f);
    }
    if (c < 0) return 0;
    std::string token;
    while (c >= 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        token += static_cast<char>(c);
        ++f.pos;
        c = peekChar(f);
    }
    auto n = parseDosNumber(token);
    if (n.errorAt != 0)
        fileError(errInvalidNumber,
                  {f.dosPath, f.hostPath, FileAction::readNumber, 0, "\"" + shownText(token) + "\" is not a number"});
    return n.value;
}

}  // namespace pc
