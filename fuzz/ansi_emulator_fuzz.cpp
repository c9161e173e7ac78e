// Bytes through the local ANSI emulator, in pieces so sequences split.
#include <string>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "fuzz/door_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzing::freshMachine();
    auto& d = session::door();
    d.user.localMode = 1;
    d.user.statusLineOn = data[0] & 1;
    d.config.localNoColour = data[0] & 2;
    d.windowBottom = 25;
    console::window(1, d.user.statusLineOn ? 3 : 1, 80, 25);
    std::size_t piece = 1 + (data[0] >> 2);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t i = 0; i < text.size(); i += piece) terminal::writeAnsi(text.substr(i, piece));
    return 0;
}
