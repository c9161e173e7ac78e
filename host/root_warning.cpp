#include "host/root_warning.h"

#include <sys/stat.h>
#include <unistd.h>

#include "pc/file_owner.h"

namespace host {

std::string rootWarning(const std::vector<std::string>& willMake) {
    if (::geteuid() != 0) return "";
    std::string made;
    uid_t user = 0;
    for (const auto& path : willMake) {
        struct stat st {};
        if (path.empty() || ::lstat(path.c_str(), &st) == 0 || ::stat(pc::folderOf(path).c_str(), &st) != 0 ||
            st.st_uid == 0)
            continue;
        if (user == 0) user = st.st_uid;
        made += (made.empty() ? "" : ", ") + path;
    }
    if (made.empty()) return "";
    return "running as root: it makes " + made + " as root in folders of " + pc::userText(user) +
           ", whose own doors then cannot use them: run the door as the BBS's user";
}

}  // namespace host
