// The names of a node's files, as the BBS and the door make them. `node` is
// the node as text (the status door keeps its command line's spelling).
#pragma once
#include <string>
#include <string_view>

namespace session {

// CONFIG.<node>: the node's configuration.
inline std::string configFileName(std::string_view node) { return "CONFIG." + std::string(node); }
// KVDOOR.<node>: the caller record.
inline std::string callerRecordName(std::string_view node) { return "KVDOOR." + std::string(node); }
// KVCAP<node>.CAP: the capture of the session.
inline std::string captureFileName(std::string_view node) { return "KVCAP" + std::string(node) + ".CAP"; }

}  // namespace session
