// Why a DOS file is missing or failed, in the host's terms: the DOS path,
// the host path it maps to, and the reason, for the sysop reading the log.
#pragma once
#include <string>
#include <string_view>

#include "pc/host_status.h"

namespace pc {

// "C: is not mapped: set DOOR_DRIVE_C", "C:\BBS\CONFIG.3 is
// /srv/bbs/CONFIG.3: no such file", and the like.
std::string explainMissingFile(std::string_view dosPath);

// "C:\BBS\NODE1\KVDOOR.1 is /srv/bbs/NODE1/KVDOOR.1: cannot open it for
// reading and writing: Permission denied (the file is read-only for uid 1000)".
std::string explainFileFailure(const FileFailure& failure);

}  // namespace pc
