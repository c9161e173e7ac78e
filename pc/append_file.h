// Opening a file to add to in a folder others may share (the capture file):
// a symbolic link is never followed, a named pipe or a device never blocked
// on or written to, a file with other hard links (another name someone
// made for a file of theirs) never written to, and a file that is there is
// never cut; only a regular file of one name, the one there or a new one,
// is taken.
#pragma once
#include <string>

namespace pc {

struct AppendOpen {
    int fd = -1;         // open for appending, blocking as files do
    int error = 0;       // the errno of a failed open
    std::string refused;  // why what is there is not taken ("a named pipe, not a file"), or empty
};

AppendOpen openForAppending(const std::string& hostPath);

// Why openForAppending would refuse what is at `hostPath` now, or why the
// door may not write it or make it there; empty when it would be taken. A
// check at start that makes nothing.
std::string whyNotAppendable(const std::string& hostPath);

}  // namespace pc
