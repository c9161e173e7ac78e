#include "door_kit/session/text_helpers.h"

#include "door_kit/session/door_session.h"
#include "pc/bios.h"
#include "pc/dos_files.h"
#include "pc/dos_number.h"

namespace session {
namespace {

void setCursorShape(std::uint8_t start, std::uint8_t end) {
    pc::Registers r;
    r.ax = 0x0100;
    r.cx = static_cast<std::uint16_t>(start << 8 | end);
    pc::int10(r);
}

}  // namespace

std::string upperText(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool fileExists(std::string_view name) { return pc::fileExists(name); }

std::string numberText(std::int32_t value) { return std::to_string(value); }

std::int32_t textNumber(std::string_view text) {
    auto n = pc::parseDosNumber(text);
    door().convError = static_cast<std::int16_t>(n.errorAt);
    return n.value;
}

void cursorHide() { setCursorShape(0x20, 0); }
void cursorShow() { setCursorShape(6, 7); }

}  // namespace session
