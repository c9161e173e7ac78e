// The fields of the BBS's records as "name = value" text: what doorrec
// shows and makes. In texts a byte outside printable ASCII, and "%" itself,
// is written %XX.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door_kit/session/records.h"

namespace tools {

std::string fieldText(const session::FieldInfo& field, const std::uint8_t* record);
// Stores the value; returns what is wrong with it, or an empty text.
std::string setField(const session::FieldInfo& field, const std::string& value, std::uint8_t* record);
using session::findField;

}  // namespace tools
