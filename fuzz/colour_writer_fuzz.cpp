// Texts through the colour-code writer: the first byte picks the mode.
#include <string>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/terminal/colour_writer.h"
#include "fuzz/door_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzing::freshMachine();
    auto& d = session::door();
    d.user.localMode = 1;
    d.user.statusLineOn = data[0] & 1;
    d.termMode = (data[0] & 2) ? "ANS" : "ASC";
    d.windowBottom = 25;
    d.cursorX = static_cast<std::uint8_t>(1 + (data[0] >> 2) % 80);
    d.cursorY = static_cast<std::uint8_t>(d.user.statusLineOn ? 3 : 1);
    console::window(1, d.user.statusLineOn ? 3 : 1, 80, 25);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (auto& c : text)
        if (c == 1) c = 2;  // the pause prompt waits for a caller: the input poll's target covers it
    for (std::size_t i = 0; i < text.size(); i += 255) fuzzing::untilEnd([&] { terminal::writeText(text.substr(i, 255)); });
    return 0;
}
