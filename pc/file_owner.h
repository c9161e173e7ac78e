// Whose a file is, for a refusal that another user's file or folder
// caused (one test run as root leaves root's files in the BBS user's way):
// the owner, and the chown that gives it to the door's user.
#pragma once
#include <sys/types.h>

#include <string>

namespace pc {

// The folder a host path is in: "." for a bare name.
std::string folderOf(const std::string& path);

// "bbs (uid 1000)", or "uid 1000" for a user without a name.
std::string userText(uid_t uid);

// Empty when the door runs as root or `path` belongs to the door's user;
// otherwise "it belongs to root (uid 0), not to the door's user bbs
// (uid 1000): chown bbs PATH". A path that is not there is judged by its
// folder, where the door would make it ("its folder F belongs to ...").
std::string foreignOwner(const std::string& path);

}  // namespace pc
