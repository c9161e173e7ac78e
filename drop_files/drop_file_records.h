// The kit's own records, CONFIG.<node> and KVDOOR.<node>, for a caller a
// BBS described in a text drop file. The folders both name are drive Z:,
// the bridge's private folder for the session.
#pragma once
#include <cstdint>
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
// BBS's own number where the file has one.
BridgedRecords bridgedRecords(const DropFileCaller& caller, int node, const BridgedLine& line, bool capture);

// The line a file names when nothing at run time says otherwise: what
// doorrec shows.
BridgedLine lineAsWritten(const DropFileCaller& caller);

}  // namespace drop_files
