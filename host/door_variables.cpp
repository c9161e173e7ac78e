#include "host/door_variables.h"

#include <string>
#include <string_view>
#include <vector>

#include "host/near_names.h"

namespace host {
namespace {

constexpr std::string_view prefix = "DOOR_";
constexpr std::string_view comPrefix = "DOOR_COM";
constexpr std::string_view drivePrefix = "DOOR_DRIVE_";
// Besides DOOR_COM1..8 and DOOR_DRIVE_A..Z.
constexpr std::string_view singleNames[] = {"DOOR_CONSOLE", "DOOR_LOG", "DOOR_SCREEN_DUMP"};
constexpr const char* allNames =
    "DOOR_COM1 to DOOR_COM8, DOOR_CONSOLE, DOOR_DRIVE_A to DOOR_DRIVE_Z, DOOR_LOG, DOOR_SCREEN_DUMP";

// Empty when the door knows the name; otherwise what is wrong with it.
std::string problemWith(std::string_view name) {
    if (name.substr(0, comPrefix.size()) == comPrefix) {
        auto n = name.substr(comPrefix.size());
        if (n.size() == 1 && n[0] >= '1' && n[0] <= '8') return "";
        return "no such port: the PC has COM1 to COM8";
    }
    if (name.substr(0, drivePrefix.size()) == drivePrefix) {
        auto d = name.substr(drivePrefix.size());
        if (d.size() == 1 && d[0] >= 'A' && d[0] <= 'Z') return "";
        return "a drive is one capital letter, DOOR_DRIVE_A to DOOR_DRIVE_Z";
    }
    for (auto known : singleNames) {
        if (name == known) return "";
    }
    if (auto near = nearestName(name, {std::begin(singleNames), std::end(singleNames)}); !near.empty())
        return "not a setting of this door; did you mean " + near + "?";
    return std::string("not a setting of this door (") + allNames + ")";
}

}  // namespace

bool checkDoorVariables(char** environment, std::string& error) {
    for (char** e = environment; e && *e; ++e) {
        std::string_view entry = *e;
        if (entry.substr(0, prefix.size()) != prefix) continue;
        auto name = entry.substr(0, entry.find('='));
        auto problem = problemWith(name);
        if (!problem.empty()) {
            error = std::string(name) + ": " + problem;
            return false;
        }
    }
    return true;
}

}  // namespace host
