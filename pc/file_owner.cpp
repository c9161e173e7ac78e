#include "pc/file_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string userText(uid_t uid) {
    auto id = "uid " + std::to_string(uid);
    if (auto* pw = ::getpwuid(uid)) return pw->pw_name + (" (" + id + ")");
    return id;
}

std::string foreignOwner(const std::string& path) {
    uid_t me = ::geteuid();
    if (me == 0) return "";
    struct stat st {};
    auto named = path;
    if (::lstat(named.c_str(), &st) != 0) {
        named = folderOf(path);
        if (::stat(named.c_str(), &st) != 0) return "";
    }
    if (st.st_uid == me) return "";
    auto* pw = ::getpwuid(me);
    auto name = pw ? std::string(pw->pw_name) : std::to_string(me);
    return std::string(named == path ? "it" : "its folder " + named) + " belongs to " + userText(st.st_uid) +
           ", not to the door's user " + userText(me) + ": chown " + name + " " + named;
}

}  // namespace pc
