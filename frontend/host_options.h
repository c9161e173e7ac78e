// The host-side options before the node number. The front-end takes them;
// what follows is the door's DOS command line, untouched.
//   --drop-file PATH   the host's DOOR32.SYS, DOOR.SYS or DORINFOn.DEF
//   --telnet, --raw    telnet on the handed-over line, or not
//   --charset=utf8     the caller's terminal takes UTF-8
//   --capture-dir DIR  where a capture of the session is kept
#pragma once
#include <string>
#include <vector>

namespace frontend {

enum class TelnetChoice { byLine, on, off };

struct HostOptions {
    std::string dropFile;
    TelnetChoice telnet = TelnetChoice::byLine;
    bool utf8 = false;
    std::string captureDir;
};

// Takes the options off `args` (argv[0] stays first); false with `error`
// set for an unknown option, a missing value or options without a drop file.
bool takeHostOptions(std::vector<std::string>& args, HostOptions& options, std::string& error);

}  // namespace frontend
