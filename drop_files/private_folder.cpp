#include "drop_files/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace drop_files {
namespace {

constexpr const char* prefix = "zal-door-";

std::string tmpFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The owner's process of a folder named zal-door-<pid>-XXXXXX; 0 for any
// other name.
pid_t ownerOf(const std::string& name) {
    std::string_view rest(name);
    if (rest.rfind(prefix, 0) != 0) return 0;
    rest.remove_prefix(std::strlen(prefix));
    auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) return 0;
    long pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 99999999) return 0;
        pid = pid * 10 + (c - '0');
    }
    return static_cast<pid_t>(pid);
}

// A folder is stale when its process is gone and nobody holds its lock.
// Both are asked: a number another process has taken since keeps the folder
// for a later start, and a live door in another pid namespace, whose number
// means nothing here, holds its lock.
void removeStale(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (auto* e = ::readdir(dir))
        if (ownerOf(e->d_name) > 0) names.push_back(e->d_name);
    ::closedir(dir);
    for (auto& name : names) {
        auto path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(ownerOf(name), 0) == 0 || errno != ESRCH) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        ::close(fd);
    }
}

}  // namespace

bool PrivateFolder::make(std::string& error) {
    auto folder = tmpFolder();
    removeStale(folder);
    std::string pattern = folder + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = "cannot make a private folder in " + folder + ": " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    return true;
}

void PrivateFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

}  // namespace drop_files
