#include "frontend/host_report.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/cp437.h"
#include "pc/file_diagnosis.h"
#include "pc/host_status.h"

namespace frontend {
namespace {

std::string programName = "zal-status-door";
const std::string notFound = "\xFE File Not Found: ";
const std::string portFailed = "\xFE Failed to open port: ";

volatile std::sig_atomic_t endSignal = 0;

std::string utf8(const std::string& cp437) {
    std::string out;
    for (char c : cp437) pc::appendUtf8(out, pc::cp437Glyph(static_cast<std::uint8_t>(c)));
    return out;
}

// Inside the quotes a log parser reads `"` and `\` as \" and \\.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string signalName(int s) {
    switch (s) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return std::to_string(s);
    }
}

std::string comList(const std::vector<int>& ports) {
    if (ports.empty()) return "no DOOR_COMn is";
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
        text += "DOOR_COM" + std::to_string(ports[i]);
    }
    return text + (ports.size() == 1 ? " is" : " are");
}

std::string portCause(const std::string& result, const std::vector<int>& portsSet) {
    auto config = "CONFIG." + std::to_string(pc::doorNode());
    int com = pc::portWanted();
    auto asks = config + " asks for COM" + std::to_string(com);
    if (com < 1 || com > 8) return asks + ", which the PC does not have (COM1 to COM8)";
    for (int p : portsSet)
        if (p == com)
            return asks + " and DOOR_COM" + std::to_string(com) + " is set: the driver refused the port with code " +
                   result + " (see portBaseText, portIrq and portVectorText in " + config + ")";
    return asks + "; DOOR_COM" + std::to_string(com) + " is not set (" + comList(portsSet) + ")";
}


// The lines for stderr, each without its line end.
std::vector<std::string> doorEndReport(const EndFacts& facts) {
    std::string prefix = programName + ": ";
    if (pc::doorNode() > 0) prefix += "node " + std::to_string(pc::doorNode()) + ": ";
    std::vector<std::string> lines;
    const auto& messages = pc::localMessages();
    if (!facts.screenSeen)
        for (const auto& m : messages) {
            // A message of two screen lines is two log lines.
            std::size_t start = 0;
            while (start < m.size()) {
                auto end = m.find("\r\n", start);
                if (end == std::string::npos) end = m.size();
                lines.push_back(prefix + utf8(m.substr(start, end - start)));
                start = end + 2;
            }
        }
    for (const auto& m : messages) {
        if (m.rfind(notFound, 0) == 0) lines.push_back(prefix + pc::explainMissingFile(m.substr(notFound.size())));
        if (m.rfind(portFailed, 0) == 0)
            lines.push_back(prefix + portCause(m.substr(portFailed.size()), facts.portsSet));
    }
    if (pc::doorEnd() == pc::DoorEnd::runtimeError)
        if (const auto* f = pc::fileFailure()) lines.push_back(prefix + pc::explainFileFailure(*f));
    if (facts.endLine) {
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - pc::callStart());
        auto caller = pc::callerHandle().empty() ? std::string("no caller record")
                                                 : "caller " + quoted(utf8(pc::callerHandle()));
        lines.push_back(prefix + "end: " + howItEnded(facts.exitCode) + ", " + caller + ", " +
                        std::to_string(minutes.count()) + (minutes.count() == 1 ? " minute" : " minutes") + " used");
    }
    return lines;
}

}  // namespace

std::string howItEnded(int exitCode) {
    switch (pc::doorEnd()) {
    case pc::DoorEnd::normal: return "normal";
    case pc::DoorEnd::carrierLost: return "carrier lost";
    case pc::DoorEnd::timeUsedUp: return "time used up";
    case pc::DoorEnd::idle: return "idle";
    case pc::DoorEnd::exitKey: return "sysop's exit key";
    case pc::DoorEnd::startupFailure: return "start-up failure";
    case pc::DoorEnd::runtimeError: return "run-time error " + std::to_string(exitCode);
    case pc::DoorEnd::systemFailure: return pc::systemFailure();
    case pc::DoorEnd::running: break;
    }
    if (endSignal != 0) return "signal " + signalName(endSignal);
    return "exit code " + std::to_string(exitCode);
}

bool readLogSetting(LogMode& mode) {
    const char* v = std::getenv("DOOR_LOG");
    std::string value = v ? v : "";
    if (value.empty() || value == "auto") mode = LogMode::autoDetect;
    else if (value == "stderr") mode = LogMode::always;
    else if (value == "none") mode = LogMode::none;
    else {
        std::fprintf(stderr, "DOOR_LOG=%s: expected auto, stderr or none\n", value.c_str());
        return false;
    }
    return true;
}

bool wantsEndLine(LogMode mode) {
    return mode == LogMode::always || (mode == LogMode::autoDetect && !isatty(STDERR_FILENO));
}

void noteEndSignal(int signal) {
    if (endSignal == 0) endSignal = signal;
}


void setProgramName(const std::string& argv0) {
    auto name = argv0.substr(argv0.rfind('/') + 1);
    if (!name.empty()) programName = name;
}

void reportDoorEnd(const EndFacts& facts) {
    for (const auto& line : doorEndReport(facts)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace frontend
