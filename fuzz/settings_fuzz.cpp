// ZAL-STAT.INI and the wisdom file: the first byte says where the split is.
#include <string>

#include "fuzz/door_harness.h"
#include "status_door/status_door.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto b = fuzzing::scratchBbs();
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    auto split = std::min<std::size_t>(in.size(), static_cast<std::size_t>(data[0]) * 4);
    b.settings = "C:\\BBS\\NODE1\r\nWISDOM.TXT\r\n" + in.substr(0, split);
    b.wisdom = in.substr(split);
    b.write();
    fuzzing::freshMachine();
    fuzzing::sysopAnswers(' ');  // every pause
    fuzzing::runDoor(statusdoor::runStatusDoor);
    return 0;
}
