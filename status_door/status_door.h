// The status door's single pass, after the kit has brought the door up.
#pragma once
#include <string>

namespace statusdoor {

// Initialisation of every part, the pass, and the kit's shutdown. Ends the
// program (pc::endProgram) with exit code 0, or session::exitFileMissing after a "File Not Found"
// of the door's own (ZAL-STAT.INI, the wisdom file, its copy of the caller record).
[[noreturn]] void runStatusDoor();

void showFileNotFound(const std::string& name);

}  // namespace statusdoor
