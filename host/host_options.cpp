#include "host/host_options.h"

#include <algorithm>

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

bool isHostOption(const std::string& word) {
    static const char* const names[] = {"--drop-file", "--telnet",  "--raw",  "--charset=utf8", "--charset=utf-8",
                                        "--capture-dir", "--help", "--version"};
    return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

}  // namespace

bool takeHostOptions(std::vector<std::string>& args, HostOptions& options, std::string& error) {
    std::size_t i = 1;
    bool lineOption = false;
    // Only "--" words are options: a node number never starts that way, and
    // the door itself judges "-1" and the like.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const auto& a = args[i];
        auto value = [&](std::string& to) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            to = args[++i];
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
            error = "unknown option " + a + " (" + optionList + ")";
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
        at += args[at] == "--drop-file" || args[at] == "--capture-dir" ? 2 : 1;
    if (at >= args.size()) return 0;
    // The door reads the first 80 characters.
    auto n = pc::parseDosNumber(std::string_view(args[at]).substr(0, 80));
    return n.errorAt != 0 || n.value < 1 || n.value > 255 ? 0 : n.value;
}

}  // namespace host
