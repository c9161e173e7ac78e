// The one-liners door as a door author tests a door with nothing but the
// installed kit and its testing library: a fresh node of a scratch BBS, a
// caller on COM2 who answers the door's question and types a line, and
// what the run left: the exit code, the wall's file, the caller's screen.
#include <cstdio>
#include <string>

#include "door_testing/test_node.h"
#include "oneliners.h"
#include "wall.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    door_testing::TestNode node;
    node.setUser("timeLeft", "600");
    node.writeFile("C:\\DOOR\\ONELINER.INI", "C:\\BBS\\ONELINER.DAT\r\nThe wall\r\n10\r\n");

    auto run = node.run(oneliners::runOneliners, door_testing::Script()
                                                     .waitFor("Add a line to the wall? [y/N] ")
                                                     .type("y")
                                                     .waitFor("> ")
                                                     .type("Hello from the test\r"));
    expect(run.exitCode == 0, "the door ends with exit code 0");
    expect(run.stepsDone == 4, "the caller did all of it");
    auto wall = node.readFile("C:\\BBS\\ONELINER.DAT");
    expect(wall.size() == oneliners::wallRecordSize, "the wall holds one line");
    expect(wall.substr(38, 20) == "\x13Hello from the test", "the caller's line, at offset 38");
    auto screen = run.screen.text();
    expect(screen.rfind("The wall\n\nJoe Caller, node 1, 03/07/94 09:05\n  Hello from the test\n", 0) == 0,
           "the wall again on the caller's screen, with the new line");
    auto left = std::stoi(run.field("timeLeft"));
    expect(left > 590 && left <= 600, "the caller record written back with the seconds left");

    // The next caller says no: the wall stays as it is.
    run = node.run(oneliners::runOneliners, door_testing::Script().waitFor("[y/N] ").type("n"));
    expect(run.exitCode == 0 && run.received.substr(run.received.size() - 4) == "No\r\n", "a no ends the door");
    expect(node.readFile("C:\\BBS\\ONELINER.DAT") == wall, "and adds nothing");
    return failures == 0 ? 0 : 1;
}
