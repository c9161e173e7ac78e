// What a sysop installing the door gets: the three programs and their
// manual pages from `cmake --install`, and a sample BBS whose nodes 1 and 2
// both run as laid out.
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

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(InstallProgramTest, InstallGivesTheProgramsAndTheirManualPages) {
    TempFolder prefix;
    shell("cmake --install " + std::string(BUILD_DIR) + " --prefix " + quoted(prefix.path) + " >/dev/null 2>&1");
    for (auto program : {"zal-status-door", "door-view", "doorrec"}) {
        SCOPED_TRACE(program);
        auto binary = prefix.path / "bin" / program;
        EXPECT_TRUE(fs::exists(binary));
        EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
        auto page = prefix.path / "share" / "man" / "man1" / (std::string(program) + ".1");
        ASSERT_TRUE(fs::exists(page));
        auto warnings = shell("man --warnings -P cat -l " + quoted(page) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings, "");
        auto text = shell("MANWIDTH=80 man -P cat -l " + quoted(page) + " 2>/dev/null");
        EXPECT_NE(text.find("NAME"), std::string::npos) << text;
        EXPECT_NE(text.find(program), std::string::npos);
    }
    auto door = shell("MANWIDTH=200 man -P cat -l " + quoted(prefix.path / "share/man/man1/zal-status-door.1"));
    for (auto word : {"SYSTEM", "DOOR_DRIVE_A", "DOOR_COM1", "DOOR_CONSOLE", "DOOR_LOG", "DOOR_SCREEN_DUMP",
                      "tcp-listen:", "tcp:", "fd:", "stdio", "pty", "serial:", ",telnet", ",uart=", ",charset=utf8",
                      "socket:", "--drop-file", "CONFIG.<node>", "KVDOOR.<node>", "KVCAP<node>.CAP", "ZAL-STAT.INI",
                      "SIGHUP", "2, 3, 5, 100, 101, 103, 106", "end: carrier lost"}) {
        EXPECT_NE(door.find(word), std::string::npos) << word;
    }
    // The installed door runs where it is put.
    auto usage = shell("cd " + quoted(prefix.path) + " && DOOR_CONSOLE=none " +
                       quoted(prefix.path / "bin/zal-status-door") + " 2>&1; echo exit $?");
    EXPECT_NE(usage.find("zal-status-door: Usage  : DOORNAME <Node Number>\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("exit 0"), std::string::npos) << usage;
}

TEST(InstallProgramTest, TheSampleBbsRunsOnNodesOneAndTwo) {
    TempFolder scratch;
    shell(std::string(TESTS_DIR) + "/../scripts/sample-bbs " + DOORREC + " " + quoted(scratch.path));
    for (auto [node, caller] : {std::pair{"1", "Dark Phoenix"}, std::pair{"2", "Night Owl"}}) {
        SCOPED_TRACE(node);
        auto dump = scratch.path / (std::string("screen") + node);
        auto before = testing_support::readWhole(scratch.path / "BBS/DROP" / (std::string("KVDOOR.") + node));
        ASSERT_EQ(before.size(), 1453u);
        auto err = shell("cd " + quoted(scratch.path / "DOORS/STATUS") + " && env -i SYSTEM='C:\\BBS' DOOR_DRIVE_C=" +
                         quoted(scratch.path) + " DOOR_CONSOLE=none DOOR_SCREEN_DUMP=" + quoted(dump) + " " +
                         DOOR_BINARY + " " + node + " 2>&1; echo exit $?");
        EXPECT_EQ(err, std::string("zal-status-door: node ") + node + ": end: normal, caller \"" + caller +
                           "\", 0 minutes used\nexit 0\n");
        auto screen = testing_support::readWhole(dump);
        EXPECT_EQ(screen.rfind(caller, 0), 0u) << screen;
        auto after = testing_support::readWhole(scratch.path / "BBS/DROP" / (std::string("KVDOOR.") + node));
        EXPECT_EQ(after.size(), 1453u);
    }
}

}  // namespace
