#include "sysop_terminal/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/bios.h"
#include "pc/cp437.h"
#include "pc/utf8.h"

namespace sysop_terminal {

std::string screenText() {
    std::string out;
    const auto* screen = pc::screenMemory();
    for (int row = 0; row < pc::screenRows(); ++row) {
        std::string line;
        int used = 0;  // cells up to the last that is not blank
        for (int c = 0; c < pc::screenColumns; ++c) {
            auto ch = screen[(row * pc::screenColumns + c) * 2];
            if (ch != ' ' && ch != 0) used = c + 1;
        }
        for (int c = 0; c < used; ++c) pc::appendUtf8(line, pc::cp437Glyph(screen[(row * pc::screenColumns + c) * 2]));
        out += line + "\n";
    }
    return out;
}

// The dump may name a shared folder: as the capture and log files, it is
// written only as a regular file of one name, never through a link, never
// into a pipe or device; one it makes is the door user's alone.
bool writeScreenDump(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::ftruncate(fd, 0) == 0;
    auto text = screenText();
    for (std::size_t at = 0; ok && at < text.size();) {
        auto n = ::write(fd, text.data() + at, text.size() - at);
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace sysop_terminal
