// A caller's bytes through the input poll and a sysop chat, on a remote door:
// the door polls until the line has delivered them all and it has read them.
#include <algorithm>

#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/input_poll.h"
#include "fuzz/door_harness.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "serial/port_operations.h"
#include "serial/serial_driver.h"

namespace {

constexpr std::uint16_t escKey = 0x011B;
constexpr std::uint8_t f1Scan = 59;

fuzzing::ScratchBbs remoteBbs() {
    auto b = fuzzing::scratchBbs();
    fuzzing::setUser(b.user, "localMode", "0");
    fuzzing::setConfig(b.config, "macro1", "M\x01");
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto bbs = remoteBbs();
    bbs.write();
    fuzzing::freshMachine();
    auto caller = fuzzing::attachCaller();
    serial::initSerialDriver();
    // The sysop ends a chat once the caller has said everything.
    fuzzing::idleAtLeast(fuzzing::fifoAtFullSpeed);
    fuzzing::whenIdle([&] {
        pc::Nanos since;
        if (!caller.line->receiveWaiting(since)) pc::pushKey(escKey);
        return false;
    });
    fuzzing::runDoor([&] {
        session::doorKitInit();
        if (size > 0 && (data[0] & 1)) pc::pushScan(f1Scan);  // chat
        caller.line->offer(std::string_view(reinterpret_cast<const char*>(data), size));
        auto& d = session::door();
        pc::Nanos since;
        // Every byte costs a character time on the line and a few polls.
        for (std::size_t polls = 0, limit = 64 * size + 256; polls < limit; ++polls) {
            sysop::pollInput();
            if (!caller.line->receiveWaiting(since) && !serial::portOps.charReady(d.portHandle)) break;
        }
    });
    return 0;
}
