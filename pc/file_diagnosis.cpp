#include "pc/file_diagnosis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/dos_files.h"
#include "pc/file_owner.h"

namespace pc {
namespace {

// The drive letter of a DOS path, or 0 for a host path.
char driveOf(std::string_view dosPath) {
    if (dosPath.size() < 2 || dosPath[1] != ':') return 0;
    char c = static_cast<char>(dosPath[0] & ~0x20);
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// A relative host path as the BBS sees it, from the door's directory.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string base = cwd;
    return base + (path.rfind("./", 0) == 0 ? path.substr(1) : "/" + path);
}

bool allowed(const std::string& path, int mode) { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0; }

std::string uidText() { return "uid " + std::to_string(::geteuid()); }

// Another user's file or folder, and the chown that mends it.
std::string whose(const std::string& path) {
    auto owner = foreignOwner(path);
    return owner.empty() ? "" : "; " + owner;
}

// Which permission stood in the way, for a refusal.
std::string accessHint(const std::string& path, FileAction action) {
    auto folder = folderOf(path);
    if (!allowed(folder, X_OK))
        return " (the folder " + folder + " cannot be entered by " + uidText() + whose(folder) + ")";
    bool exists = ::access(path.c_str(), F_OK) == 0;
    bool wantsRead = action == FileAction::read || action == FileAction::readWrite;
    bool wantsWrite = action != FileAction::read;
    bool makesName = action == FileAction::create || action == FileAction::replace;
    if (exists && wantsRead && !allowed(path, R_OK))
        return " (the file cannot be read by " + uidText() + whose(path) + ")";
    if (exists && wantsWrite && !allowed(path, W_OK))
        return " (the file is read-only for " + uidText() + whose(path) + ")";
    if (makesName && !allowed(folder, W_OK))
        return " (the folder " + folder + " is read-only for " + uidText() + whose(folder) + ")";
    return "";
}

const char* actionText(FileAction action) {
    switch (action) {
    case FileAction::find: return "cannot find it";
    case FileAction::read: return "cannot open it for reading";
    case FileAction::readWrite: return "cannot open it for reading and writing";
    case FileAction::create: return "cannot create it";
    case FileAction::append: return "cannot open it for appending";
    case FileAction::write: return "cannot write it";
    case FileAction::replace: return "cannot rewrite it";
    case FileAction::readRecord: return "cannot read a whole record";
    case FileAction::readNumber: return "cannot read a number";
    case FileAction::lock: return "cannot lock a region of it";
    }
    return "";
}

// What is missing along a host path that does not lead to a file.
std::string missingPart(const std::string& path) {
    std::size_t at = path[0] == '/' ? 1 : 0;
    while (true) {
        auto slash = path.find('/', at);
        if (slash == std::string::npos) break;
        auto folder = path.substr(0, slash);
        struct stat st {};
        if (!folder.empty() && ::stat(folder.c_str(), &st) != 0)
            return errno == EACCES ? "cannot look into " + folderOf(folder) : "no folder " + folder;
        if (!folder.empty() && !S_ISDIR(st.st_mode)) return folder + " is not a folder";
        at = slash + 1;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? "cannot look into " + folderOf(path) : "no such file";
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return "";
}

std::string driveProblem(char drive) {
    std::string variable = std::string("DOOR_DRIVE_") + drive;
    auto folder = pcDriveFolder(drive);
    if (folder.empty()) return std::string(1, drive) + ": is not mapped: set " + variable;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return variable + "=" + folder + ": no such folder";
    return "";
}

}  // namespace

std::string explainMissingFile(std::string_view dosPath) {
    if (char drive = driveOf(dosPath)) {
        auto problem = driveProblem(drive);
        if (!problem.empty()) return problem;
    }
    auto path = absolute(hostPath(dosPath).path);
    auto part = missingPart(path);
    return std::string(dosPath) + " is " + path + ": " + (part.empty() ? "it is there now" : part);
}

std::string explainFileFailure(const FileFailure& failure) {
    auto path = absolute(failure.hostPath);
    if (path.empty() || failure.error == ENOENT) return explainMissingFile(failure.dosPath);
    std::string text = failure.dosPath + " is " + path + ": " + actionText(failure.action);
    if (!failure.detail.empty()) text += ": " + failure.detail;
    if (failure.error != 0) text += std::string(": ") + std::strerror(failure.error);
    if (failure.error == EACCES || failure.error == EPERM) text += accessHint(path, failure.action);
    return text;
}

}  // namespace pc
