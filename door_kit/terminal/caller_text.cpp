#include "door_kit/terminal/caller_text.h"

#include <string>

#include "door_kit/terminal/colour_writer.h"

namespace terminal {
namespace {

bool colourCodeAt(std::string_view text, std::size_t i) {
    return text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x');
}

bool control(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

}  // namespace

void writeCallerText(std::string_view view) {
    std::string plain;
    auto flush = [&] {
        if (!plain.empty()) putPlain(plain);
        plain.clear();
    };
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (colourCodeAt(view, i)) {
            flush();
            writeText(view.substr(i, 4));
            i += 3;
            continue;
        }
        plain += control(view[i]) ? ' ' : view[i];
    }
    flush();
}

std::size_t callerTextLength(std::string_view view) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
        if (colourCodeAt(view, i))
            i += 3;
        else
            ++shown;
    }
    return shown;
}

}  // namespace terminal
