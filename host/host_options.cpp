#include "host/host_options.h"

#include <algorithm>
#include <string_view>

#include "host/near_names.h"
#include "pc/dos_number.h"

namespace host {

const char* const hostUsage =
    "usage: zal-status-door [HOST OPTIONS] NODE\n"
    "\n"
    "The door for one caller on node NODE (1 to 255), started by the BBS host in\n"
    "the door's own folder (where ZAL-STAT.INI is). Host options go before NODE:\n"
    "  --drop-file PATH   the BBS's DOOR32.SYS, DOOR.SYS or DORINFOn.DEF\n"
    "  --telnet, --raw    telnet on the handed-over line, or not\n"
    "  --charset=utf8     the caller's terminal takes UTF-8\n"
    "  --capture-dir DIR  capture on, kept in DIR as KVCAP<node>.CAP\n"
    "  --help, --version  this text, the version\n"
    "Without --drop-file: SYSTEM='C:\\BBS' DOOR_DRIVE_C=/srv/bbs zal-status-door 3\n"
    "Settings: SYSTEM, DOOR_DRIVE_A..Z, DOOR_COM1..8, DOOR_CONSOLE, DOOR_LOG,\n"
    "DOOR_SCREEN_DUMP. Exit codes, logs and the rest: man zal-status-door.\n";

namespace {

constexpr const char* optionList = "--drop-file PATH, --telnet, --raw, --charset=utf8, --capture-dir DIR";
const std::vector<std::string_view> optionNames = {"--drop-file", "--telnet", "--raw",     "--charset=utf8",
                                                   "--charset=utf-8", "--capture-dir", "--help", "--version"};
// The options that take a value, as the next word or after "=".
bool takesValue(std::string_view name) { return name == "--drop-file" || name == "--capture-dir"; }

// The option's name: the word up to its "=" for an option that takes a value.
std::string_view nameOf(std::string_view word) {
    auto eq = word.find('=');
    return eq != std::string_view::npos && takesValue(word.substr(0, eq)) ? word.substr(0, eq) : word;
}

bool isHostOption(const std::string& word) {
    return std::find(optionNames.begin(), optionNames.end(), nameOf(word)) != optionNames.end();
}

std::string unknownOption(const std::string& word) {
    auto eq = word.find('=');
    if (word.rfind("--charset=", 0) == 0)
        return word + ": the only charset is utf8 (--charset=utf8); a caller whose terminal takes code page 437 "
                      "needs no option";
    auto near = nearestName(eq == std::string::npos ? word : word.substr(0, eq), optionNames);
    return "unknown option " + word + (near.empty() ? "" : "; did you mean " + near + "?") + " (" + optionList + ")";
}

}  // namespace

bool takeHostOptions(std::vector<std::string>& args, HostOptions& options, std::string& error) {
    std::size_t i = 1;
    bool lineOption = false;
    // Only "--" words are options: a node number never starts that way, and
    // the door itself judges "-1" and the like.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string a(nameOf(args[i]));
        // --capture-dir DIR or --capture-dir=DIR.
        auto value = [&](std::string& to) {
            bool joined = args[i].size() > a.size();
            if (joined ? args[i].size() == a.size() + 1 : i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            to = joined ? args[i].substr(a.size() + 1) : args[++i];
            return true;
        };
        if (a == "--help") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--drop-file") {
            if (!value(options.bridge.dropFile)) return false;
        } else if (a == "--capture-dir") {
            if (!value(options.bridge.captureDir)) return false;
            lineOption = true;
        } else if (a == "--telnet" || a == "--raw") {
            auto choice = a == "--telnet" ? drop_files::TelnetChoice::on : drop_files::TelnetChoice::off;
            if (options.bridge.telnet != drop_files::TelnetChoice::byLine && options.bridge.telnet != choice) {
                error = "--telnet and --raw exclude each other";
                return false;
            }
            options.bridge.telnet = choice;
            lineOption = true;
        } else if (a == "--charset=utf8" || a == "--charset=utf-8") {
            options.bridge.utf8 = true;
            lineOption = true;
        } else {
            error = unknownOption(args[i]);
            return false;
        }
    }
    if (options.help || options.version) return true;
    // The words after the node are the door's own, but a host option there is
    // a host's mistake: the door would take it for its own and ignore it.
    for (std::size_t j = i + 1; j < args.size(); ++j)
        if (isHostOption(args[j])) {
            error = args[j] + " after the node number " + args[i] +
                    ": host options go before the node (zal-status-door [HOST OPTIONS] NODE)";
            return false;
        }
    if (lineOption && options.bridge.dropFile.empty()) {
        error = "--telnet, --raw, --charset=utf8 and --capture-dir go with --drop-file PATH";
        return false;
    }
    args.erase(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

int commandLineNode(const std::vector<std::string>& args) {
    // Past host options still there (a command line that was refused).
    std::size_t at = 1;
    while (at < args.size() && args[at].rfind("--", 0) == 0)
        at += takesValue(args[at]) ? 2 : 1;
    if (at >= args.size()) return 0;
    // The door reads the first 80 characters.
    auto n = pc::parseDosNumber(std::string_view(args[at]).substr(0, 80));
    return n.errorAt != 0 || n.value < 1 || n.value > 255 ? 0 : n.value;
}

}  // namespace host
