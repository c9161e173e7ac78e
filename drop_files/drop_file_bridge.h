// A door run for a BBS that writes a text drop file (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF) instead of the kit's records: the records are built in a
// private folder shown to the door as drive Z: (SYSTEM=Z:\), the caller's
// line is set up from what the file says, and at the end the time left goes
// back into the BBS's file where its format has room for it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drop_files/drop_file_formats.h"
#include "drop_files/private_folder.h"

namespace drop_files {

enum class TelnetChoice { byLine, on, off };

// What the host-side options ask of the bridge.
struct BridgeOptions {
    std::string dropFile;  // empty: no bridge
    TelnetChoice telnet = TelnetChoice::byLine;  // on the line handed over
    bool utf8 = false;  // the caller's terminal takes UTF-8
    std::string captureDir;  // capture on, into this folder; empty: off, Alt-Q's in the door's folder
};

class DropFileBridge {
public:
    DropFileBridge() = default;
    // finish(), unless it ran.
    ~DropFileBridge();
    DropFileBridge(const DropFileBridge&) = delete;
    DropFileBridge& operator=(const DropFileBridge&) = delete;

    // Nothing to do without a drop file. `node` is the node the door's
    // command line names, 0 when it names none. 0, or the exit code of a
    // refusal with `error` set: the file is missing or wrong, cannot be
    // written back, or the caller's line cannot be had; nothing is left
    // behind.
    int open(const BridgeOptions& options, int node, std::string& error);
    // Writes back what the BBS's format holds and removes the private
    // folder, however the run ended.
    // False when the BBS's drop file could not be written back (the cause
    // is in the log).
    bool finish();

private:
    bool writeBack();

    PrivateFolder folder_;
    std::string dropFile_;
    DropFileCaller caller_;
    int node_ = 0;  // 0: the command line names no node, no records are built
    ino_t userFile_ = 0;  // KVDOOR.<node> as the bridge made it
};

}  // namespace drop_files
