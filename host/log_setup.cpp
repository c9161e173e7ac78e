#include "host/log_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/file_owner.h"
#include "pc/host_log.h"

namespace host {
namespace {

enum class Target { automatic, stderrAlways, none, syslog, file };

Target target = Target::automatic;
bool offStderr = false;

// DOOR_LOG=FILE: appended to by every node, so one write a line; never
// through a link or into a name with other links, which another user may
// have planted to have the door write where they choose.
int openLogFile(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0) {
        int why = errno;
        error = "DOOR_LOG=" + path + ": ";
        if (why == ELOOP) {
            error += "a symbolic link: name the log file itself";
        } else {
            error += "cannot open it for appending: " + std::string(std::strerror(why));
            if (auto owner = pc::foreignOwner(path); why == EACCES && !owner.empty()) error += "; " + owner;
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        error = "DOOR_LOG=" + path + ": " + (S_ISREG(st.st_mode) ? "the file has other hard links" : "not a file");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The setup for `target` with the log file `file`, as standard error stands.
pc::LogSetup setupFor(int file) {
    pc::LogSetup setup;
    setup.file = file;
    setup.syslog = target == Target::syslog;
    setup.callLinesOnStderr =
        target == Target::stderrAlways || (target != Target::none && !isatty(STDERR_FILENO));
    if (offStderr) {
        setup.callLinesOnStderr = setup.otherLinesOnStderr = false;
        // What stderr would have had goes to the system log instead.
        if (target != Target::file && target != Target::syslog) {
            setup.syslog = true;
            setup.callLinesToSyslog = target != Target::none;
        }
    }
    return setup;
}

// Lines for a system log that nothing takes go to stderr instead, once said.
void apply(pc::LogSetup setup) {
    bool noSystemLog = setup.syslog && !pc::systemLogAnswers();
    if (noSystemLog) {
        setup.syslog = false;
        if (!offStderr) setup.callLinesOnStderr = true;
    }
    pc::setUpHostLog(setup);
    if (noSystemLog && target == Target::syslog && !offStderr)
        pc::hostLog("DOOR_LOG=syslog: nothing answers at /dev/log (no system log on this machine): the lines go to "
                    "standard error instead",
                    pc::LogLine::notice);
    if (offStderr)
        pc::hostLog("standard error is the caller's line: the log goes to " +
                        std::string(setup.file >= 0 ? "the DOOR_LOG file" : "the system log") + " instead",
                    pc::LogLine::notice);
}

}  // namespace

bool setUpLog(bool stderrIsCallers, std::string& error) {
    const char* v = std::getenv("DOOR_LOG");
    std::string value = v ? v : "";
    offStderr = stderrIsCallers;
    target = Target::automatic;
    // A refusal of DOOR_LOG itself goes where auto sends it.
    pc::setUpHostLog(setupFor(-1));
    int file = -1;
    if (value == "stderr") {
        target = Target::stderrAlways;
    } else if (value == "none") {
        target = Target::none;
    } else if (value == "syslog") {
        target = Target::syslog;
    } else if (value.find('/') != std::string::npos) {
        file = openLogFile(value, error);
        if (file < 0) return false;
        target = Target::file;
    } else if (!value.empty() && value != "auto") {
        error = "DOOR_LOG=" + value + ": expected auto, stderr, none, syslog or a file (a path with a /)";
        return false;
    }
    apply(setupFor(file));
    return true;
}

void keepLogOffStderr() {
    if (offStderr) return;
    offStderr = true;
    apply(setupFor(pc::logFileDescriptor()));
}

}  // namespace host
