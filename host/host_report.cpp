#include "host/host_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door_kit/session/node_files.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/file_diagnosis.h"
#include "pc/host_log.h"
#include "pc/host_number.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "pc/utf8.h"

namespace host {
namespace {

const std::string block = "\xFE ";
const std::string notFound = "\xFE File Not Found: ";
const std::string portFailed = "\xFE Failed to open port: ";
const std::string systemUnset = "\xFE You Must have enviroment SYSTEM";
const std::string usageLine = "Usage  : DOORNAME <Node Number>";
const std::string invalidNode = "\xFE Invalid Node Number!";

volatile std::sig_atomic_t endSignal = 0;
std::vector<std::pair<int, std::string>> lineSettings;
bool keysCanCome = true;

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

std::string callerText() {
    return pc::callerHandle().empty() ? std::string("no caller record") : "caller " + quoted(utf8(pc::callerHandle()));
}

// A local message as a few words for the end line: its first screen line
// without the block, its colons and its runs of blanks ("File Not Found
// C:\BBS\CONFIG.3"); a drive's colon stays.
std::string briefly(std::string message) {
    if (message.rfind(block, 0) == 0) message.erase(0, block.size());
    message = message.substr(0, message.find("\r\n"));
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == ':' && (i + 1 == message.size() || message[i + 1] == ' ')) continue;
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return utf8(out);
}

std::string lastMessage() { return pc::localMessages().empty() ? "" : briefly(pc::localMessages().back()); }

std::string comList(const std::vector<int>& ports) {
    if (ports.empty()) return "no DOOR_COMn is";
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += i + 1 == ports.size() ? " and " : ", ";
        text += "DOOR_COM" + std::to_string(ports[i]);
    }
    return text + (ports.size() == 1 ? " is" : " are");
}

// The driver's result code of a port that did not open, in words.
std::string portCodeMeaning(const std::string& result) {
    switch (pc::decimalIn(result, INT_MIN, INT_MAX).value_or(-1)) {
    case 8: return "no memory for the port's buffers";
    case 2900: return "no free port slot";
    case 8901: return "a buffer size the driver refuses";
    case 8905: return "no serial driver";
    case 8906: return "no UART at the port's address";
    default: return "the driver's code " + result;
    }
}

std::string portCause(const std::string& result, const std::vector<int>& portsSet) {
    auto config = session::configFileName(std::to_string(pc::doorNode()));
    int com = pc::portWanted();
    auto words = "port error " + result + ", " + portCodeMeaning(result) + ": ";
    auto asks = config + " asks for COM" + std::to_string(com);
    if (com < 1 || com > 8) return words + asks + ", which the PC does not have (COM1 to COM8)";
    for (int p : portsSet)
        if (p == com)
            return words + asks + " and DOOR_COM" + std::to_string(com) +
                   " is set: the driver refused it (see portBaseText, portIrq and portVectorText in " + config + ")";
    return words + asks + "; DOOR_COM" + std::to_string(com) + " is not set (" + comList(portsSet) + ")";
}

bool isBridgedCallerRecord(const std::string& name) {
    auto at = name.rfind("\\" + session::callerRecordName(""));
    bool onZ = name.size() >= 2 && (name[0] | 0x20) == 'z' && name[1] == ':';
    return at != std::string::npos && !onZ;
}

// What a missing file needs, in the host's terms.
std::string missingFileCause(const std::string& name, const EndFacts& facts) {
    // Under --drop-file the door's records are made in the private folder
    // shown as Z:; a caller record looked for anywhere else is the settings'.
    if (facts.bridged && isBridgedCallerRecord(name))
        return utf8(name) +
               ": with --drop-file the door's caller record is in Z:, so line 1 of ZAL-STAT.INI must be Z:";
    return pc::explainMissingFile(name);
}

// A refusal before the door ran, by its exit code, for the end line.
std::string refusalName(int code) {
    switch (code) {
    case EX_USAGE: return "bad host option";
    case EX_DATAERR: return "bad drop file";
    case EX_NOINPUT: return "no drop file";
    case EX_UNAVAILABLE: return "line or socket unavailable";
    case EX_OSERR: return "the system refused";
    case EX_CANTCREAT: return "drop file or capture cannot be written";
    case EX_TEMPFAIL: return "node busy";
    case EX_CONFIG: return "bad DOOR_ setting";
    default: return "exit code " + std::to_string(code);
    }
}

void endLine(const std::string& how, bool failed) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - pc::callStart());
    pc::hostLog("end: " + how + ", " + callerText() + ", " + std::to_string(minutes.count()) +
                    (minutes.count() == 1 ? " minute" : " minutes") + " used",
                failed ? pc::LogLine::failedEnd : pc::LogLine::callEnd);
}

void startLine(std::int32_t lineSpeed) {
    std::string line = "local session";
    if (lineSpeed != 0) {
        auto name = "DOOR_COM" + std::to_string(pc::portWanted());
        line = "on " + name;
        for (const auto& [com, setting] : lineSettings)
            if (com == pc::portWanted()) line += " (" + setting + ")";
        line += " at " + std::to_string(lineSpeed) + " bit/s";
    }
    pc::hostLog("start: " + callerText() + ", " + line, pc::LogLine::callStart);
    if (lineSpeed == 0 && !keysCanCome) pc::setNobodyAtKeyboard(true);
}

// What the command line's node was, when the door refused it.
std::string nodeCause(const std::string& message) {
    if (message == usageLine) return "no node number on the command line: the door entry ends with the node, 1 to 255";
    if (message != invalidNode) return "";
    auto given = pc::paramStr(1);
    for (auto& c : given)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    if (given.size() > 40) given = given.substr(0, 40) + "...";
    return "the node number given is " + quoted(given) + ": a node is 1 to 255";
}

}  // namespace

std::string howItEnded(const EndFacts& facts) {
    std::string how;
    switch (pc::doorEnd()) {
    case pc::DoorEnd::normal: how = "normal"; break;
    case pc::DoorEnd::carrierLost: how = "carrier lost"; break;
    case pc::DoorEnd::timeUsedUp: how = "time used up"; break;
    case pc::DoorEnd::idle: how = "idle"; break;
    case pc::DoorEnd::exitKey: how = "sysop's exit key"; break;
    case pc::DoorEnd::startupFailure: how = "start-up failure: " + lastMessage(); break;
    case pc::DoorEnd::fileMissing: how = "missing file: " + lastMessage(); break;
    case pc::DoorEnd::runtimeError: {
        how = "run-time error " + std::to_string(facts.exitCode);
        if (const auto* f = pc::fileFailure(); f && !f->dosPath.empty()) how += ": " + utf8(f->dosPath);
        break;
    }
    case pc::DoorEnd::systemFailure: how = pc::systemFailure(); break;
    case pc::DoorEnd::running:
        how = endSignal != 0 ? "signal " + signalName(endSignal) : "exit code " + std::to_string(facts.exitCode);
        break;
    }
    if (facts.writeBackFailed) how += "; the drop file was not written back";
    if (facts.captureFailed) how += "; a capture failed";
    return how;
}

void noteEndSignal(int signal) {
    if (endSignal == 0) endSignal = signal;
}

void reportCallStarts(std::vector<std::pair<int, std::string>> lines, bool keysPossible) {
    lineSettings = std::move(lines);
    keysCanCome = keysPossible;
    pc::onDoorStarted(startLine);
}

void reportDoorEnd(const EndFacts& facts) {
    const auto& messages = pc::localMessages();
    if (!facts.screenSeen)
        for (const auto& m : messages) {
            // A message of two screen lines is two log lines.
            std::size_t start = 0;
            while (start < m.size()) {
                auto end = m.find("\r\n", start);
                if (end == std::string::npos) end = m.size();
                pc::hostLog(utf8(m.substr(start, end - start)));
                start = end + 2;
            }
        }
    for (const auto& m : messages) {
        if (m.rfind(notFound, 0) == 0) pc::hostLog(missingFileCause(m.substr(notFound.size()), facts));
        if (m.rfind(portFailed, 0) == 0) pc::hostLog(portCause(m.substr(portFailed.size()), facts.portsSet));
        if (auto cause = nodeCause(m); !cause.empty()) pc::hostLog(cause);
        if (m.rfind(systemUnset, 0) == 0)
            pc::hostLog("on Linux, set SYSTEM to the BBS folder as a DOS path and map its drive to the host's "
                        "folder: SYSTEM='C:\\BBS' DOOR_DRIVE_C=/srv/bbs (or give --drop-file PATH for the BBS's "
                        "DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)");
    }
    if (pc::doorEnd() == pc::DoorEnd::runtimeError)
        if (const auto* f = pc::fileFailure()) pc::hostLog(pc::explainFileFailure(*f));
    if (auto lost = pc::callerBytesLost(); lost > 0)
        pc::hostLog("the caller's line lost " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
                        " sent faster than the line rate takes them",
                    pc::LogLine::notice);
    bool ordinary = facts.exitCode == 0 && !facts.writeBackFailed && !facts.captureFailed;
    endLine(howItEnded(facts), !ordinary);
}

void reportRefusal(int exitCode, const std::string& message) {
    pc::hostLog(message);
    endLine("refused: " + refusalName(exitCode), true);
}

}  // namespace host
