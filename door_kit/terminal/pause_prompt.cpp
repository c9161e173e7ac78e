#include "door_kit/terminal/pause_prompt.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"

namespace terminal {

using session::door;

void pausePrompt() {
    door().sysopKeyUsed = false;
    writeText("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
    for (;;) {
        auto key = sysop::pollInput();
        if (key == 13 || key == 32 || door().sysopKeyUsed) break;
    }
    eraseChars(writtenCount());
}

void eraseChars(std::uint8_t n) {
    for (int i = 0; i < n; ++i) {
        console::write("\b \b");
        sendRaw("\b \b");
    }
    door().cursorX = static_cast<std::uint8_t>(console::wherex());
}

bool wordWrap(Text& line) {
    if (line.size() <= 79) return false;
    auto k = line.view().rfind(' ');
    if (line.back() == ' ' || k == std::string_view::npos) {
        line = "";
        return false;
    }
    ++k;  // 1-based position of the last space
    if (k > 80) {  // the chat never passes such a line
        line = "";
        return false;
    }
    for (std::size_t j = k; j <= 79; ++j) {
        writeAnsi("\b \b");
        line.set(j - k, line[j]);
    }
    line.resize(80 - k);
    return true;
}

}  // namespace terminal
