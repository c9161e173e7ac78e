// A caller's bytes through the input poll and a sysop chat, on a remote door.
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/input_poll.h"
#include "fuzz/door_harness.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& bbs = fuzzing::scratchBbs();
    auto user = bbs.user;
    fuzzing::setUser(user, "localMode", "0");
    auto config = bbs.config;
    fuzzing::setConfig(config, "macro1", "M\x01");
    fuzzing::ScratchBbs b = bbs;
    b.user = user;
    b.config = config;
    b.write();
    fuzzing::freshMachine();
    auto caller = fuzzing::attachCaller();
    serial::initSerialDriver();
    fuzzing::untilEnd([&] {
        session::doorKitInit();
        // Odd bytes of the first few go to the sysop's keyboard as scan codes.
        if (size > 0 && (data[0] & 1)) pc::pushScan(59);  // F1: chat
        std::string bytes(reinterpret_cast<const char*>(data), size);
        caller.line->offer(bytes);
        for (int i = 0; i < 5000; ++i) sysop::pollInput();
    });
    return 0;
}
