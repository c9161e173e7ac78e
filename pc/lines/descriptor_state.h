// What a line changes on a descriptor that outlives it (one the BBS handed
// over, a serial device) and putting it back: the file status flags, which
// every process holding the same open file description shares, and a
// terminal's modes. Kept before anything is changed, put back when the line
// ends, and also when the process is ended at once by a signal it does not
// take as an end of the door (a crash, an abort, SIGQUIT): its handler puts
// everything back before the signal goes on to what was there before.
#pragma once

namespace pc {

// Keeps the state of `inFd` and `outFd` (the same descriptor or two), with
// the terminal modes of `inFd` when `modes` is set. Returns the handle to
// put it back with, or -1 when nothing could be kept.
int keepDescriptorState(int inFd, int outFd, bool modes);
// Puts back what was kept under `handle` and forgets it; -1 does nothing.
void restoreDescriptorState(int handle);

}  // namespace pc
