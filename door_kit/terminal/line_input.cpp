#include "door_kit/terminal/line_input.h"

#include <string>

#include "console/console.h"
#include "console/scan_codes.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/pause_prompt.h"

namespace terminal {
namespace {

using session::door;
namespace ch = console::ch;

// Where the echo of the line ends on the screen: anything else written since
// (a macro, the time warning, a chat) has moved it.
struct EchoEnd {
    std::uint8_t column, row;
    std::uint32_t shifts;
    bool operator==(const EchoEnd&) const = default;
};

EchoEnd echoEnd() { return {door().cursorX, door().cursorY, console::windowShifts()}; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void writePrompt(std::string_view prompt) {
    if (!prompt.empty()) writeText(prompt);
}

Text typedLine(std::uint8_t maxLength, bool hidden, std::string_view prompt = {}) {
    auto shown = [hidden](const Text& text) { return hidden ? Text(std::string(text.size(), '*')) : text; };
    Text line;
    writePrompt(prompt);
    auto end = echoEnd();
    for (;;) {
        auto key = sysop::pollInput();
        if (echoEnd() != end) {
            if (door().cursorX != 1) writeAnsi("\r\n");
            writePrompt(prompt);
            writeAnsi(shown(line));
        }
        if (key == ch::enter) {
            writeAnsiLine("");
            return line;
        }
        if (key == ch::backspace || key == ch::del) {
            // Over the start of the line nothing is erased: what stands
            // before it is the door's.
            if (!line.empty()) {
                eraseChars(1);
                line.pop_back();
            }
        } else if (key == ch::ctrlX) {
            eraseChars(static_cast<std::uint8_t>(line.size()));
            line = "";
        } else if (key >= 32 && line.size() < maxLength) {
            line.push_back(static_cast<char>(key));
            writeAnsi(hidden ? Text("*") : Text(std::string(1, static_cast<char>(key))));
        }
        end = echoEnd();
    }
}

}  // namespace

Text lineInput(std::uint8_t maxLength) { return typedLine(maxLength, false); }

Text hiddenLineInput(std::uint8_t maxLength) { return typedLine(maxLength, true); }

Text lineInput(std::string_view prompt, std::uint8_t maxLength) { return typedLine(maxLength, false, prompt); }

Text hiddenLineInput(std::string_view prompt, std::uint8_t maxLength) { return typedLine(maxLength, true, prompt); }

char keyFromSet(std::string_view keys, char onEnter) {
    for (;;) {
        auto key = static_cast<char>(sysop::pollInput());
        if (key == ch::enter && onEnter != 0) return onEnter;
        if (key == 0) continue;
        for (char k : keys)
            if (upperAscii(k) == upperAscii(key)) return k;
    }
}

namespace {

// The key of `keys` that `key` is, as the set spells it; Enter is `onEnter`; 0 for any other.
char keyOfSet(std::string_view keys, char onEnter, char key) {
    if (key == ch::enter && onEnter != 0) return onEnter;
    if (key == 0) return 0;
    for (char k : keys)
        if (upperAscii(k) == upperAscii(key)) return k;
    return 0;
}

}  // namespace

char promptedKey(std::string_view prompt, std::string_view keys, char onEnter) {
    writePrompt(prompt);
    auto end = echoEnd();
    for (;;) {
        auto key = static_cast<char>(sysop::pollInput());
        if (echoEnd() != end) {
            // Again on a row of its own.
            if (door().cursorX != 1) writeAnsi("\r\n");
            writePrompt(prompt);
            end = echoEnd();
        }
        if (auto k = keyOfSet(keys, onEnter, key); k != 0) return k;
    }
}

}  // namespace terminal
