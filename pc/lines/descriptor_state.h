// What a line changes on a descriptor that outlives it (one the BBS handed
// over, a serial device), or the sysop's terminal, and putting it back: the
// file status flags, which every process holding the same open file
// description shares, and a terminal's modes. Kept before anything is
// changed, put back when the line or the terminal is done with, and also
// when the process is ended at once by any signal whose default action ends
// it and that the door does not take as an end of its own (a crash, an
// abort, SIGQUIT, SIGPWR, a real-time signal): its handler puts everything
// back before the signal goes on to what was there before.
#pragma once
#include <string_view>

namespace pc {

// Keeps the state of `inFd` and `outFd` (the same descriptor or two), with
// the terminal modes of `inFd` when `modes` is set. Returns the handle to
// put it back with, or -1 when nothing could be kept.
int keepDescriptorState(int inFd, int outFd, bool modes);
// What a sudden end writes to the output descriptor kept under `handle`
// before it puts the state back (a full-screen program's way out of its
// screen); at most 128 bytes, else false and nothing.
bool setLeaveSequence(int handle, std::string_view bytes);
// Puts back what was kept under `handle` and forgets it; -1 does nothing.
void restoreDescriptorState(int handle);

}  // namespace pc
