// The bridge's private folder for one run: mode 0700 in $TMPDIR (or /tmp),
// named for the process that owns it (zal-door-<pid>-XXXXXX) and locked by
// it while it lives. The folders of killed runs, whose process is gone and
// whose lock is free, are removed when the next one is made.
#pragma once
#include <string>

namespace drop_files {

class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // False with `error` set when no folder can be made.
    bool make(std::string& error);
    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Removes the folder and all in it; made() is false afterwards.
    void remove();

private:
    std::string path_;
    int lock_ = -1;
};

}  // namespace drop_files
