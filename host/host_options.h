// The host-side options before the node number. The host program takes them;
// what follows is the door's DOS command line, untouched.
//   --drop-file PATH   the BBS's DOOR32.SYS, DOOR.SYS or DORINFOn.DEF
//   --telnet, --raw    telnet on the handed-over line, or not
//   --charset=utf8     the caller's terminal takes UTF-8 (also --charset=utf-8)
//   --capture-dir DIR  where a capture of the session is kept
//   --help, --version  what the program says about itself; nothing runs
// A value may also follow its option after "=" (--capture-dir=DIR).
#pragma once
#include <string>
#include <vector>

#include "drop_files/drop_file_bridge.h"

namespace host {

struct HostOptions {
    drop_files::BridgeOptions bridge;
    bool help = false, version = false;
};

// Takes the options off `args` (argv[0] stays first); false with `error`
// set for an unknown option (a likely misspelling named), a missing value,
// options without a drop file, or a host option after the node number.
bool takeHostOptions(std::vector<std::string>& args, HostOptions& options, std::string& error);

// The node the door will take from its first argument, by its rules: the
// first 80 characters, blanks, a sign, decimal or "$" and hexadecimal; 0
// when that is no node 1..255 (the door then says so itself). `args` is the
// command line, argv[0] first, with or without its host options.
int commandLineNode(const std::vector<std::string>& args);

// What `zal-status-door --help` prints.
extern const char* const hostUsage;

}  // namespace host
