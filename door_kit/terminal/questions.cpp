#include "door_kit/terminal/questions.h"

#include <algorithm>
#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/line_input.h"

namespace terminal {

bool askYesNo(std::string_view prompt, bool onEnter) {
    bool yes = promptedKey(prompt, "YN", onEnter ? 'Y' : 'N') == 'Y';
    writeLine(yes ? "Yes" : "No");
    return yes;
}

char askKey(std::string_view prompt, std::string_view keys, char onEnter) {
    char key = promptedKey(prompt, keys, onEnter);
    writeAnsiLine(std::string(1, key));
    return key;
}

std::int32_t askNumber(std::string_view prompt, std::int32_t lowest, std::int32_t highest,
                       std::optional<std::int32_t> onEnter) {
    auto low = session::numberText(lowest), high = session::numberText(highest);
    auto width = static_cast<std::uint8_t>(std::max(low.size(), high.size()));
    for (;;) {
        auto typed = lineInput(prompt, width);
        if (typed.empty() && onEnter) return *onEnter;
        if (!typed.empty()) {
            auto n = session::textNumber(typed.view());
            if (session::door().convError == 0 && n >= lowest && n <= highest) return n;
        }
        writeLine("Enter a number from " + low + " to " + high + ".");
    }
}

}  // namespace terminal
