// The PC's bell, rung by the door, sounds on the sysop's terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "host/host.h"

namespace {

// Rings, then waits for the sysop's key.
void doorThatRings() {
    console::write("\a");
    console::readkey();
}

// What the terminal gets until `until` is in it or nothing comes for a while.
bool readUntil(int fd, const std::string& until, std::string& got) {
    char buf[4096];
    while (got.find(until) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(TerminalBell, TheDoorsBellSoundsWhileTheDoorRuns) {
    int terminal = -1;
    winsize size{25, 80, 0, 0};
    pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        clearenv();
        setenv("TERM", "xterm", 1);
        setenv("DOOR_CONSOLE", "tty", 1);
        setenv("DOOR_LOG", "none", 1);
        char name[] = "door", node[] = "1";
        char* argv[] = {name, node, nullptr};
        _exit(host::runDoorProgram(2, argv, doorThatRings));
    }
    std::string got;
    EXPECT_TRUE(readUntil(terminal, "\a", got)) << "no bell before the sysop's key";
    ASSERT_EQ(write(terminal, " ", 1), 1);
    readUntil(terminal, "the end that never comes", got);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
