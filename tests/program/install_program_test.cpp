// What a sysop installing the door gets: the four programs and their
// manual pages from `cmake --install`, the guide to adding the door to a
// BBS with its examples, and a sample BBS whose nodes 1 and 2 both run as
// laid out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::shell;
using testing_support::TempFolder;

// Single quotes keep spaces and dollar signs in a path literal for the shell; the path itself must
// hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(InstallProgramTest, InstallGivesTheProgramsAndTheirManualPages) {
    TempFolder prefix;
    // Nothing looks at the result here: an install that fails shows up as the missing binaries and
    // pages below.
    shell("cmake --install " + std::string(BUILD_DIR) + " --prefix " + quoted(prefix.path) + " >/dev/null 2>&1");
    for (auto program : {"zal-status-door", "door-view", "door-web", "doorrec"}) {
        SCOPED_TRACE(program);
        auto binary = prefix.path / "bin" / program;
        EXPECT_TRUE(fs::exists(binary));
        // The status of a missing file carries perms::unknown, which has the owner_exec bit set,
        // so this check means something only together with the one for existence.
        EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
        auto page = prefix.path / "share" / "man" / "man1" / (std::string(program) + ".1");
        ASSERT_TRUE(fs::exists(page));
        // The order of the redirections matters: stderr is pointed at the captured output first,
        // then the page goes to /dev/null. The other way round both would vanish and the warnings
        // would be empty whatever the page held.
        auto warnings = shell("man --warnings -P cat -l " + quoted(page) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings, "");
        auto text = shell("MANWIDTH=80 man -P cat -l " + quoted(page) + " 2>/dev/null");
        EXPECT_NE(text.find("NAME"), std::string::npos) << text;
        EXPECT_NE(text.find(program), std::string::npos);
    }
    // The wide page keeps phrases such as "2, 3, 5, 100, 101, 103, 106" on one line; a break
    // inside one would defeat the literal search.
    auto door = shell("MANWIDTH=200 man -P cat -l " + quoted(prefix.path / "share/man/man1/zal-status-door.1"));
    for (auto word : {"SYSTEM", "DOOR_DRIVE_A", "DOOR_COM1", "DOOR_CONSOLE", "DOOR_LOG", "DOOR_SCREEN_DUMP",
                      "tcp-listen:", "tcp:", "fd:", "stdio", "pty", "serial:", ",telnet", ",uart=", ",charset=utf8",
                      "socket:", "--drop-file", "CONFIG.<node>", "KVDOOR.<node>", "KVCAP<node>.CAP", "ZAL-STAT.INI",
                      "SIGHUP", "2, 3, 5, 100, 101, 103, 106", "end: carrier lost", "\xE2\x96\xA0 File Not Found"}) {
        EXPECT_NE(door.find(word), std::string::npos) << word;
    }
    // A code counts only at the start of a line, after seven spaces of indent and with a space
    // behind it, so "0" is not found inside "10", nor "69" in the middle of a sentence.
    for (auto code : {"0", "10", "11", "64", "65", "66", "69", "71", "73", "74", "75", "78"})
        EXPECT_NE(door.find("\n       " + std::string(code) + " "), std::string::npos) << "exit code " << code;
    // The installed door runs where it is put.
    auto usage = shell("cd " + quoted(prefix.path) + " && DOOR_CONSOLE=none " +
                       quoted(prefix.path / "bin/zal-status-door") + " 2>&1; echo exit $?");
    // Run without a node number, the door has to print its usage and stop with code 10, which the
    // trailing echo adds to the captured text.
    EXPECT_NE(usage.find("zal-status-door: Usage  : DOORNAME <Node Number>\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("exit 10"), std::string::npos) << usage;

    auto doc = prefix.path / "share/doc/zal-status-door";
    // The guides beside the README, as in the tree, so that its links hold.
    for (const auto& guide : fs::directory_iterator(std::string(TESTS_DIR) + "/../docs"))
        EXPECT_TRUE(fs::exists(doc / "docs" / guide.path().filename())) << guide.path();
    for (auto file : {"README.md", "CHANGELOG.md", "LICENSE", "docs/hosts.md", "examples/door/ZAL-STAT.INI",
                      "examples/door/WISDOM.TXT", "examples/host/ZAL-STAT.INI", "examples/host/WISDOM.TXT",
                      "examples/systemd/zal-status-door-node1.socket",
                      "examples/systemd/zal-status-door-node1@.service", "examples/inetd/inetd.conf"})
        EXPECT_TRUE(fs::exists(doc / file)) << file;
    for (auto script : {"examples/host/zal-door", "examples/inetd/node1-door"}) {
        EXPECT_NE(fs::status(doc / script).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
        // With -n the shell parses the script without running it. This also catches a script that
        // is absent, which the permission check above would let through.
        EXPECT_EQ(shell("sh -n " + quoted(doc / script) + " 2>&1"), "") << script;
    }
}

// The wrapper template as a BBS without environment variables runs it:
// into the door's folder, the log and the screen socket set, the door's own
// exit code back.
TEST(InstallProgramTest, TheWrapperTemplateRunsTheDoorForTheHost) {
    TempFolder scratch;
    auto door = scratch.path / "door", runs = scratch.path / "run";
    fs::create_directories(door);
    fs::create_directories(runs);
    // The test works on a copy, since it later deletes WISDOM.TXT from this folder.
    fs::copy(std::string(TESTS_DIR) + "/../examples/host", door, fs::copy_options::recursive);
    // The last line is node 3, the same as the script's first argument; the seventh, "Joe Caller",
    // is the name expected in the log.
    testing_support::writeWhole(scratch.path / "DOOR32.SYS",
                                "0\r\n-1\r\n38400\r\nBBS\r\n1\r\nJoe\r\nJoe Caller\r\n10\r\n5\r\n1\r\n3\r\n");
    auto wrapper = testing_support::readWhole(door / "zal-door");
    auto set = [&](const std::string& from, const std::string& to) {
        // A path no longer in the template is reported here, but the assertion leaves only the
        // lambda: the test itself runs on.
        ASSERT_NE(wrapper.find(from), std::string::npos) << from;
        // Each search resumes behind the text just put in, so a replacement that contains the
        // searched path is not replaced again without end.
        for (auto at = wrapper.find(from); at != std::string::npos; at = wrapper.find(from, at + to.size()))
            wrapper.replace(at, from.size(), to);
    };
    set("/srv/bbs/doors/zal-status-door", door.string());
    set("/var/log/bbs/zal-status-door.log", (scratch.path / "door.log").string());
    set("/run/bbs/node", runs.string() + "/node");
    set("/usr/local/bin/zal-status-door", DOOR_BINARY);
    testing_support::writeWhole(scratch.path / "zal-door", wrapper);
    // Starting in / with nothing but PATH set leaves it to the wrapper to change folder and to set
    // what the door needs.
    auto out = shell("cd / && env -i PATH=/usr/bin:/bin sh " + quoted(scratch.path / "zal-door") + " 3 " +
                     quoted(scratch.path / "DOOR32.SYS") + " </dev/null >/dev/null 2>&1; echo exit $?");
    EXPECT_EQ(out, "exit 0\n");
    auto log = testing_support::readWhole(scratch.path / "door.log");
    EXPECT_NE(log.find("zal-status-door: node 3: end: normal, caller \"Joe Caller\""), std::string::npos) << log;

    // A failure's code reaches the BBS through the script.
    fs::remove(door / "WISDOM.TXT");
    out = shell("cd / && env -i PATH=/usr/bin:/bin sh " + quoted(scratch.path / "zal-door") + " 3 " +
                quoted(scratch.path / "DOOR32.SYS") + " </dev/null >/dev/null 2>&1; echo exit $?");
    EXPECT_EQ(out, "exit 11\n");
}

TEST(InstallProgramTest, TheSampleBbsRunsOnNodesOneAndTwo) {
    TempFolder scratch;
    shell(std::string(TESTS_DIR) + "/../scripts/sample-bbs " + DOORREC + " " + quoted(scratch.path));
    for (auto [node, caller] : {std::pair{"1", "Dark Phoenix"}, std::pair{"2", "Night Owl"}}) {
        SCOPED_TRACE(node);
        auto dump = scratch.path / (std::string("screen") + node);
        auto before = testing_support::readWhole(scratch.path / "BBS/DROP" / (std::string("KVDOOR.") + node));
        // Checked before the run, so that the same size afterwards says something about the door
        // and not about a bad sample.
        ASSERT_EQ(before.size(), 1453u);
        // DOOR_DRIVE_C stands for C:, so C:\BBS is the BBS folder under scratch. The single quotes
        // keep the shell from taking the backslash as an escape.
        auto err = shell("cd " + quoted(scratch.path / "DOORS/STATUS") + " && env -i SYSTEM='C:\\BBS' DOOR_DRIVE_C=" +
                         quoted(scratch.path) + " DOOR_CONSOLE=none DOOR_SCREEN_DUMP=" + quoted(dump) + " " +
                         DOOR_BINARY + " " + node + " 2>&1; echo exit $?");
        // The whole output is compared, so one extra warning from the door fails the test.
        EXPECT_EQ(err, std::string("zal-status-door: node ") + node + ": start: caller \"" + caller +
                           "\", local session\nzal-status-door: node " + node + ": end: normal, caller \"" + caller +
                           "\", 0 minutes used\nexit 0\n");
        auto screen = testing_support::readWhole(dump);
        // Searching backwards from position 0 can match only there: the screen dump must begin
        // with the caller's name.
        EXPECT_EQ(screen.rfind(caller, 0), 0u) << screen;
        auto after = testing_support::readWhole(scratch.path / "BBS/DROP" / (std::string("KVDOOR.") + node));
        EXPECT_EQ(after.size(), 1453u);
    }
}

}  // namespace
