// The rewrite of a whole file, and the names of its scratch file.
// A scratch file is created only where no name exists, so a name someone
// planted is skipped, never followed or opened; the names cannot be guessed
// in advance, so nobody can plant at the one that will be used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The rewrite behind writeRecord (dos_files.h), on a host path, for
// host-side files too. The new contents go to a scratch file created
// exclusively beside the old one, flushed and renamed over it; the file keeps
// its owner, group, mode and extended attributes, a symbolic link keeps
// pointing at the rewritten target, and a file with other hard links or in a
// folder the door may not write is rewritten in place (only the rename is
// atomic: in place, a kill between the write and the cut of a shorter text
// leaves the new text with the old one's last bytes). On failure the old
// file is whole; `created` tells whether the new contents could be started at
// all (a failure after that is a failed write). `keepTail`: the old file's
// bytes past `size` follow the new contents unchanged.
struct ReplaceResult {
    int error = 0;  // 0, or the errno of the step that failed
    bool created = false;
};
ReplaceResult replaceHostFile(const std::string& hostPath, const void* data, std::size_t size, bool keepTail = false);

// The next name to try beside `fileName`: the name, ".$$$", and eight
// random letters and digits.
std::string nextScratchName(std::string_view fileName);

// Removes what rewrites of `hostPath` that were killed left beside it: the
// regular files named as its scratch files are. Only for a file whose every
// rewrite is kept out meanwhile (the node's lock), as a live rewrite's
// scratch file has the same name.
void removeStaleScratch(const std::string& hostPath);

// Tests only: a fixed sequence of names from `seed`; 0 goes back to the
// system's random numbers.
void seedScratchNames(std::uint64_t seed);

}  // namespace pc
