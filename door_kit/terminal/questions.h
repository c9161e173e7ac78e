// The questions every door asks: yes or no, a key of a menu, a number in a
// range. Each writes the door's prompt (one line, colour codes and all),
// waits through the input poll, writes the prompt again when a macro, the
// time warning or a chat writes in the middle, and ends the caller's line
// with the answer.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace terminal {

// Y or N (either case); Enter gives `onEnter`. "Yes" or "No" is echoed.
bool askYesNo(std::string_view prompt, bool onEnter);

// One of `keys` (letters in either case), acting at once; Enter gives
// `onEnter` when that is not 0. The key is echoed as the set spells it.
char askKey(std::string_view prompt, std::string_view keys, char onEnter = 0);

// A number from `lowest` to `highest` (decimal, or "$" and hexadecimal, as
// textNumber reads it), typed on a line as long as the range's widest
// number. Anything else gets "Enter a number from L to H." and the prompt
// again. Enter on an empty line gives `onEnter` when there is one (it need
// not lie in the range), and asks again when there is none.
std::int32_t askNumber(std::string_view prompt, std::int32_t lowest, std::int32_t highest,
                       std::optional<std::int32_t> onEnter = std::nullopt);

}  // namespace terminal
