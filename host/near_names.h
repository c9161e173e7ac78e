// A likely misspelling of a name the door knows: a DOOR_ variable, a host
// option.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The first of `known` within two edits of `name`, or empty.
std::string nearestName(std::string_view name, const std::vector<std::string_view>& known);

}  // namespace host
