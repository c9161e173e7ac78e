// One door a node. Before anything else runs, the door takes its node: a
// lock on zal-door-node<N>.lock in the node's folder (the folder of the
// BBS's drop file, or of CONFIG.<node> for the kit's own records), the same
// lock whichever file started the door and whatever becomes of that file
// while it runs (a rewrite by rename). The kernel lets go of it however the
// door ends, a kill included. A second door for the same node ends at once
// and names the process that runs the first. With the node held, what killed
// runs of the node left is cleared: the scratch files of an interrupted
// rewrite of its caller record (or of the bridge's drop file).
#pragma once
#include <string>
#include <vector>

namespace host {

// The lock file of node `node` for the door's records or the bridge's drop
// file `hostDropFile`; empty when there is no node to lock.
std::string nodeLockPath(int node, const std::string& hostDropFile);

class NodeLock {
public:
    NodeLock() = default;
    ~NodeLock();
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

    // `dosArgs` is the door's command line (argv[0] first), `hostDropFile`
    // the bridge's drop file or empty. False with `error` when another door
    // holds the node. A node the command line does not name, or whose record
    // is not there, is not locked: the door says what is wrong itself. A lock
    // that cannot be had at all is said and the door runs.
    bool take(const std::vector<std::string>& dosArgs, const std::string& hostDropFile, std::string& error);

private:
    int fd_ = -1;
};

}  // namespace host
