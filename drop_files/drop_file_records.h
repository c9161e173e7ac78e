// The kit's own records, CONFIG.<node> and KVDOOR.<node>, for a caller a
// BBS described in a text drop file. The door-files folder is drive Z:, the
// bridge's private folder for the session; the capture folder is the
// sysop's own.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "drop_files/drop_file_formats.h"

namespace drop_files {

struct BridgedLine {
    bool local = true;
    int comPort = 0;  // the port the caller's line is on; 0 when local
};

struct BridgedRecords {
    std::vector<std::uint8_t> config, user;
};

// `node` is the node the door was started for; the record keeps the
// BBS's own number where the file has one. `captureDir`, a host folder of
// at most 121 characters, turns capture on into it; empty, capture is off
// and Alt-Q's capture goes to the folder the door starts in.
BridgedRecords bridgedRecords(const DropFileCaller& caller, int node, const BridgedLine& line,
                              std::string_view captureDir);

// The line a file names when nothing at run time says otherwise: what
// doorrec shows.
BridgedLine lineAsWritten(const DropFileCaller& caller);

}  // namespace drop_files
