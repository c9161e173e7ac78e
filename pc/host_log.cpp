#include "pc/host_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>

namespace pc {
namespace {

const std::string defaultProgram = "zal-status-door";
LogSetup current;
std::string program = defaultProgram;
int node = 0;
bool syslogOpen = false;

// One write, or as few as a short write leaves.
void writeLine(int fd, const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int priorityOf(LogLine kind) {
    switch (kind) {
    case LogLine::notice:
    case LogLine::callStart:
    case LogLine::callEnd: return LOG_INFO;
    case LogLine::problem:
    case LogLine::failedEnd: return LOG_ERR;
    }
    return LOG_ERR;
}

}  // namespace

void setUpHostLog(LogSetup setup) {
    if (current.file >= 0 && current.file != setup.file) ::close(current.file);
    if (syslogOpen) closelog();
    syslogOpen = false;
    current = std::move(setup);
}

const LogSetup& hostLogSetup() { return current; }

bool systemLogAnswers() {
    // As syslog(3) reaches it: a datagram socket, else a stream one.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, _PATH_LOG);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int s = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        bool answered = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (answered) return true;
    }
    return false;
}

void setLogProgram(std::string_view argv0) {
    auto name = argv0.substr(argv0.rfind('/') + 1);
    if (!name.empty()) program = name;
}

void setLogNode(int n) { node = n; }

std::string logPrefix() {
    auto prefix = program + ": ";
    if (node > 0) prefix += "node " + std::to_string(node) + ": ";
    return prefix;
}

int logFileDescriptor() { return current.file; }

void hostLog(std::string_view text, LogLine kind) {
    auto line = logPrefix();
    line.append(text);
    line += '\n';
    bool callLine = kind == LogLine::callStart || kind == LogLine::callEnd || kind == LogLine::failedEnd;
    if (callLine ? current.callLinesOnStderr : current.otherLinesOnStderr) writeLine(STDERR_FILENO, line);
    if (current.file >= 0) writeLine(current.file, line);
    if (current.syslog && (!callLine || current.callLinesToSyslog)) {
        if (!syslogOpen) {
            // The program's name is the tag; the node is in the message.
            openlog(program.c_str(), LOG_PID, LOG_USER);
            syslogOpen = true;
        }
        auto message = node > 0 ? "node " + std::to_string(node) + ": " : std::string();
        message.append(text);
        ::syslog(priorityOf(kind), "%s", message.c_str());
    }
}

void resetHostLog() {
    setUpHostLog({});
    program = defaultProgram;
    node = 0;
}

}  // namespace pc
