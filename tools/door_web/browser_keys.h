// A browser's key (its KeyboardEvent.key and modifiers) as the BIOS key
// code door-view would send for it: the character in the low byte, or 0
// and the scan code in the high byte.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace door_web {

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
};

std::optional<std::uint16_t> biosKeyOf(std::string_view key, Modifiers mods);

}  // namespace door_web
