// The one-liners wall: the last ten lines that callers of every node have
// left, and one of the caller's own added under the wall's lock.
#pragma once

namespace oneliners {

// The settings file, in the door's directory: the wall's file (a DOS path),
// the heading (with colour codes), and the seconds to wait for the wall
// while another node is adding its line.
constexpr const char* settingsFile = "ONELINER.INI";

// The door, first to last: the wall, the question, the caller's line, the
// wall again. Ends the program.
[[noreturn]] void runOneliners();

}  // namespace oneliners
