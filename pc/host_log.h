// The host's log: every line the door has for the BBS (a refusal, a local
// message nobody saw, a cause, the start and end of a call) goes to stderr
// with "PROGRAM: node N: " in front (unless stderr is the caller's line),
// and as DOOR_LOG asks also to a file of the sysop's or the system log. Each line leaves in one write, so
// the lines of nodes sharing a log file never mix.
#pragma once
#include <string>
#include <string_view>

namespace pc {

enum class LogLine {
    notice,    // something the host may want to know: a line listening, a warning
    problem,   // what went wrong, or why
    callStart, // the start and end lines: on stderr only when asked
    callEnd,
    failedEnd, // the end line of an end that is a failure
};

struct LogSetup {
    bool callLinesOnStderr = true;   // the start and end lines also on stderr
    bool otherLinesOnStderr = true;  // every other line on stderr
    int file = -1;                   // a descriptor opened for appending, or -1
    bool syslog = false;
    bool callLinesToSyslog = true;   // with `syslog`, the start and end lines too
};

// Takes over `setup.file` (closed by a set-up with another, or resetHostLog).
void setUpHostLog(LogSetup setup);
const LogSetup& hostLogSetup();
// Whether the system log takes lines here: something answers at /dev/log.
bool systemLogAnswers();
// The program's own name (argv[0] without its folder), so that each door
// built on the kit names itself; "zal-status-door" until it is set.
void setLogProgram(std::string_view argv0);
// The node of the command line, 0 until it is known (the prefix then lacks it).
void setLogNode(int node);
// `text` in UTF-8, without a line end.
void hostLog(std::string_view text, LogLine kind = LogLine::problem);
// The prefix of every line: "zal-status-door: node 3: ".
std::string logPrefix();
// The log file's descriptor, or -1: the door's own, never one a host handed over.
int logFileDescriptor();
void resetHostLog();

}  // namespace pc
