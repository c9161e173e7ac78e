// A door that cannot have the memory it needs ends as a door ends: its exit
// procedures run, the host's log gets its end line, and the exit code says
// the system refused (EX_OSERR), not a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "host/host.h"
#include "pc/host_status.h"
#include "pc/program_end.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

// What a door's allocation throws when the address space is used up.
void doorWithoutMemory() {
    pc::noteNode(3);
    pc::addExitProc([] { std::fputs("exit procedure ran\n", stderr); });
    throw std::bad_alloc();
}

TEST(OutOfMemory, EndsWithTheEndLineAndExOsErr) {
    testing_support::TempFolder dir;
    auto errFile = dir.path / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(e, 2);
        clearenv();
        setenv("DOOR_CONSOLE", "none", 1);
        setenv("DOOR_LOG", "stderr", 1);
        char name[] = "zal-status-door", node[] = "3";
        char* argv[] = {name, node, nullptr};
        _exit(host::runDoorProgram(2, argv, doorWithoutMemory));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), EX_OSERR);
    EXPECT_EQ(testing_support::readWhole(errFile),
              "zal-status-door: node 3: out of memory\n"
              "exit procedure ran\n"
              "zal-status-door: node 3: end: out of memory, no caller record, 0 minutes used\n");
}

}  // namespace
