// A paste of 500 keys for the sysop's chat: ten lines of 49 characters, each
// its own, and their Enter.
#pragma once
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

inline std::vector<std::string> pastedLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
        std::string line = "line" + std::to_string(i) + ":";
        while (line.size() < 49) line += static_cast<char>('a' + (i + line.size()) % 26);
        lines.push_back(line);
    }
    return lines;
}

// The lines as a file with line ends, for tmux's load-buffer (paste-buffer
// sends each line end as Enter).
inline std::string pastedFile() {
    std::string text;
    for (auto& l : pastedLines()) text += l + "\n";
    return text;
}

// How many of the lines the caller received, in order, each as the chat
// echoes it (its characters, then the line end).
inline int linesReceived(const std::string& caller) {
    int found = 0;
    std::size_t at = 0;
    for (auto& l : pastedLines()) {
        auto k = caller.find(l + "\r\n", at);
        if (k == std::string::npos) break;
        at = k + l.size();
        ++found;
    }
    return found;
}

// Everything a descriptor gives until its end.
inline std::string readToEnd(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
}

}  // namespace testing_support
