// Names for the scratch file of a rewrite (replaceHostFile, dos_files.h).
// A scratch file is created only where no name exists, so a name someone
// planted is skipped, never followed or opened; the names cannot be guessed
// in advance, so nobody can plant at the one that will be used.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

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
