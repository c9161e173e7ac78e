#include "sysop_terminal/terminal_check.h"

#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <cstdlib>

namespace sysop_terminal {

std::string terminalProblem() {
    const char* term = std::getenv("TERM");
    std::string name = term ? term : "";
    if (name.empty()) return "TERM is not set";
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
        return "TERM=" + name + " is a terminal this system does not know";
    const char* move = tigetstr("cup");
    bool addressable = move && move != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    return addressable ? "" : "TERM=" + name + " cannot place the cursor";
}

}  // namespace sysop_terminal
