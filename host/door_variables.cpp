#include "host/door_variables.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace host {
namespace {

constexpr std::string_view prefix = "DOOR_";
constexpr std::string_view comPrefix = "DOOR_COM";
constexpr std::string_view drivePrefix = "DOOR_DRIVE_";
// Besides DOOR_COM1..8 and DOOR_DRIVE_A..Z.
constexpr std::string_view singleNames[] = {"DOOR_CONSOLE", "DOOR_LOG", "DOOR_SCREEN_DUMP"};
constexpr const char* allNames =
    "DOOR_COM1 to DOOR_COM8, DOOR_CONSOLE, DOOR_DRIVE_A to DOOR_DRIVE_Z, DOOR_LOG, DOOR_SCREEN_DUMP";

// Edits between two names, for a likely misspelling.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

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
    for (auto known : singleNames) {
        if (distance(name, known) <= 2) return "not a setting of this door; did you mean " + std::string(known) + "?";
    }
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
