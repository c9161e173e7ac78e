// CONFIG.1 and KVDOOR.1 as the BBS might write them, through the whole
// status door for a local caller.
#include <string>

#include "door_kit/session/records.h"
#include "fuzz/door_harness.h"
#include "status_door/status_door.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto b = fuzzing::scratchBbs();
    std::string in(reinterpret_cast<const char*>(data), size);
    auto cut = std::min(in.size(), session::configRecordSize);
    b.config.replace(0, cut, in.substr(0, cut));
    if (in.size() > session::configRecordSize) {
        auto rest = in.substr(session::configRecordSize, session::userRecordSize);
        b.user.replace(0, rest.size(), rest);
    }
    // A remote caller would need a line, capture would grow a file: keep them off.
    fuzzing::setUser(b.user, "localMode", "1");
    fuzzing::setUser(b.user, "captureOn", "0");
    fuzzing::setConfig(b.config, "doorFilesPath", "C:\\BBS\\NODE1");
    b.write();
    fuzzing::freshMachine();
    fuzzing::sysopAnswers(' ');  // every pause
    fuzzing::runDoor(statusdoor::runStatusDoor);
    return 0;
}
