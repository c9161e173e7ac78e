#include "frontend/host_options.h"

namespace frontend {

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
        if (a == "--drop-file") {
            if (!value(options.dropFile)) return false;
        } else if (a == "--capture-dir") {
            if (!value(options.captureDir)) return false;
            lineOption = true;
        } else if (a == "--telnet" || a == "--raw") {
            auto choice = a == "--telnet" ? TelnetChoice::on : TelnetChoice::off;
            if (options.telnet != TelnetChoice::byLine && options.telnet != choice) {
                error = "--telnet and --raw exclude each other";
                return false;
            }
            options.telnet = choice;
            lineOption = true;
        } else if (a == "--charset=utf8") {
            options.utf8 = true;
            lineOption = true;
        } else {
            error = "unknown option " + a + " (--drop-file PATH, --telnet, --raw, --charset=utf8, --capture-dir DIR)";
            return false;
        }
    }
    if (lineOption && options.dropFile.empty()) {
        error = "--telnet, --raw, --charset=utf8 and --capture-dir go with --drop-file PATH";
        return false;
    }
    args.erase(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

}  // namespace frontend
