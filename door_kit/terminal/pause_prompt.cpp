#include "door_kit/terminal/pause_prompt.h"

#include "console/console.h"
#include "console/scan_codes.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/keyboard.h"

namespace terminal {

using session::door;

namespace {

// Where the prompt ended on the screen, to tell what to erase when the pause
// is over: a macro, the time warning or a chat may have written meanwhile.
struct PromptEnd {
    std::uint8_t length, column, row;
    std::uint32_t shifts;
};

std::uint8_t charsToErase(const PromptEnd& p) {
    auto& d = door();
    // On another line now, or the window moved: the prompt is left as it is.
    if (d.cursorY != p.row || console::windowShifts() != p.shifts) return 0;
    // The prompt and whatever was written after it on its line.
    if (d.cursorX >= p.column) return static_cast<std::uint8_t>(p.length + (d.cursorX - p.column));
    // Backspaces took the prompt's tail: what is left of it.
    int erased = p.column - d.cursorX;
    return erased < p.length ? static_cast<std::uint8_t>(p.length - erased) : 0;
}

constexpr std::string_view pauseText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

// The prompt, the wait for a key that ends it (N and n too when they stop),
// and the erase; the key that ended it.
std::uint8_t promptUntilAnswered(bool nStops, std::string_view prompt = pauseText) {
    auto& d = door();
    d.sysopKeyUsed = false;
    writeText(prompt);
    const PromptEnd end{writtenCount(), d.cursorX, d.cursorY, console::windowShifts()};
    // The keyboard answers at once when nobody can ever press a key.
    pc::notePauseWaiting();
    std::uint8_t key = 0;
    for (;;) {
        key = sysop::pollInput();
        if (key == console::ch::enter || key == ' ' || d.sysopKeyUsed || (nStops && (key == 'N' || key == 'n'))) break;
    }
    eraseChars(charsToErase(end));
    return key;
}

}  // namespace

void pausePrompt() { promptUntilAnswered(false); }

bool pauseOrStop() {
    auto key = promptUntilAnswered(true);
    return key != 'N' && key != 'n';
}

bool pauseOrStop(std::string_view prompt) {
    auto key = promptUntilAnswered(true, prompt);
    return key != 'N' && key != 'n';
}

void eraseChars(std::uint8_t n) {
    const Text erase("\b \b");
    for (int i = 0; i < n; ++i) {
        console::write(erase.view());
        sendRaw(erase);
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
