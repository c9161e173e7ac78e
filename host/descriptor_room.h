// Room for the descriptors a call opens as it goes, checked before the call:
// a limit that would let the call run and then fail its end (the caller
// record's rewrite, and with it the call's time) ends the door at start.
#pragma once
#include <string>

namespace host {

// The most a call and its end open beyond what the door holds when the call
// begins: a caller taken on a listening line, the capture file, one file
// read at a time, and at the end the caller record's rewrite or the drop
// file's write-back (its folder, the old file and the new one), with one to
// spare.
constexpr int descriptorsAhead = 5;

// True when `descriptorsAhead` descriptors can be had, raising the soft
// limit towards the hard one where that makes the room; otherwise false,
// with `error` saying how many are free and the limit.
bool roomForDescriptors(std::string& error);

}  // namespace host
