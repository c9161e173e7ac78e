// Opening a file to add to in a folder others may share (the capture file):
// a symbolic link is never followed, a named pipe or a device never blocked
// on or written to, and a file that is there is never cut; only a regular
// file, the one there or a new one, is taken.
#pragma once
#include <string>

namespace pc {

struct AppendOpen {
    int fd = -1;         // open for appending, blocking as files do
    int error = 0;       // the errno of a failed open
    std::string notAFile;  // what is there instead of a file ("a named pipe"), or empty
};

AppendOpen openForAppending(const std::string& hostPath);

}  // namespace pc
