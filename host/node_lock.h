// One door a node. Before anything else runs, the door takes its node: a
// lock on the node's own record (CONFIG.<node> in SYSTEM, or the host's drop
// file when the bridge reads one), which the kernel lets go however the door
// ends, a kill included. A second door for the same node ends at once and
// names the process that runs the first. With the node held, what killed
// runs of the node left is cleared: the scratch files of an interrupted
// rewrite of its caller record (or of the bridge's drop file).
#pragma once
#include <string>
#include <vector>

namespace host {

class NodeLock {
public:
    NodeLock() = default;
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    // `dosArgs` is the door's command line (argv[0] first), `hostDropFile`
    // the bridge's drop file or empty. False with `error` when another door
    // holds the node. A node the command line does not name, or whose record
    // is not there, is not locked: the door says what is wrong itself.
    bool take(const std::vector<std::string>& dosArgs, const std::string& hostDropFile, std::string& error);

private:
    int fd_ = -1;
};

}  // namespace host
