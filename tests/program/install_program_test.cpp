// What a sysop installing the door gets: the four programs and their
// manual pages from `cmake --install` or the Debian package, the guide to
// adding the door to a BBS with its examples and its first set-up, the
// tmpfiles.d entry and the systemd units, and a sample BBS whose nodes 1
// and 2 both run as laid out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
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

const fs::path tree = fs::path(TESTS_DIR).parent_path();
const std::string docFolder = "share/doc/zal-status-door";

void installInto(const fs::path& prefix) {
    auto out = shell("cmake --install " + std::string(BUILD_DIR) + " --prefix " + quoted(prefix) + " 2>&1 >/dev/null");
    ASSERT_EQ(out, "");
}

// Every `from` in `text` replaced by `to`; `from` must be there.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    ASSERT_NE(text.find(from), std::string::npos) << from;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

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

// The first set-up of docs/hosts.md as a sysop follows it, in a scratch
// tree in place of /: the door folder filled from the installed examples,
// the socket and log folders the BBS user's, and the guide's own command
// that tries the door entry as the BBS user (nobody when the test runs as
// root, else the test's own user) with the sample drop file.
TEST(InstallProgramTest, TheFirstSetUpsTryOfTheDoorEntryEndsNormally) {
    TempFolder scratch;
    auto usr = scratch.path / "usr";
    installInto(usr);
    auto door = scratch.path / "srv/bbs/doors/zal-status-door", runs = scratch.path / "run/bbs",
         logs = scratch.path / "var/log/bbs";
    for (const auto& f : {door, runs, logs}) fs::create_directories(f);
    for (const auto& f : fs::directory_iterator(usr / docFolder / "examples/host")) fs::copy(f.path(), door);
    bool root = geteuid() == 0;
    fs::permissions(scratch.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    if (root) {
        ASSERT_EQ(chown(runs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    }
    // This tree's folders in the wrapper, as step 2 says they fit as they are.
    auto wrapper = testing_support::readWhole(door / "zal-door");
    EXPECT_NE(wrapper.find("exec " + (usr / "bin/zal-status-door").string() + " "), std::string::npos)
        << "the installed wrapper names the installed door: " << wrapper;
    replaceAll(wrapper, "/srv/bbs/doors/zal-status-door", door.string());
    replaceAll(wrapper, "/var/log/bbs/", logs.string() + "/");
    replaceAll(wrapper, "/run/bbs/", runs.string() + "/");
    testing_support::writeWhole(door / "zal-door", wrapper);

    // Step 5's command as the guide has it.
    std::istringstream guide(testing_support::readWhole(tree / "docs/hosts.md"));
    std::string line, command;
    while (std::getline(guide, line) && line.find("**The door entry, tried as the BBS user**") == std::string::npos) {
    }
    while (std::getline(guide, line) && (line.empty() || line.rfind("       ", 0) == 0 || command.empty()))
        if (line.rfind("       ", 0) == 0) command += line.substr(7) + "\n";
    ASSERT_NE(command.find("runuser -u bbs -- "), std::string::npos) << command;
    replaceAll(command, "runuser -u bbs -- ", root ? "runuser -u nobody -- " : "");
    replaceAll(command, "/srv/bbs/doors/zal-status-door", door.string());
    replaceAll(command, "/usr/share/doc/zal-status-door", (usr / docFolder).string());
    replaceAll(command, "/var/log/bbs", logs.string());
    testing_support::writeWhole(scratch.path / "try", command);
    auto out = shell("cd / && env -i PATH=/usr/sbin:/usr/bin:/bin sh " + quoted(scratch.path / "try") + " 2>&1");
    // (At a terminal the door's start and end lines stay off it.)
    const std::string ended = "exit 0\nzal-status-door: node 1: end: normal, caller \"Dark Phoenix\", 0 minutes used\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ended.size())), ended) << out;
    struct stat st {};
    ASSERT_EQ(stat((logs / "zal-status-door.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? 65534u : getuid()) << "the log is the BBS user's";
}

// tmpfiles.d's entry makes the socket and log folders for the BBS user of
// the root's /etc/passwd (here the test's own user), 0750; a folder already
// there keeps the mode and owner it has.
TEST(InstallProgramTest, TmpfilesMakesTheBbsUsersFoldersAndKeepsOnesThere) {
    if (shell("command -v systemd-tmpfiles").empty()) GTEST_SKIP() << "no systemd-tmpfiles";
    TempFolder root;
    installInto(root.path / "usr");
    ASSERT_TRUE(fs::exists(root.path / "usr/lib/tmpfiles.d/zal-status-door.conf"));
    fs::create_directories(root.path / "etc");
    auto uid = std::to_string(getuid()), gid = std::to_string(getgid());
    testing_support::writeWhole(root.path / "etc/passwd", "bbs:x:" + uid + ":" + gid + ":BBS:/srv/bbs:/bin/sh\n");
    testing_support::writeWhole(root.path / "etc/group", "bbs:x:" + gid + ":\n");
    auto create = "systemd-tmpfiles --root=" + quoted(root.path) + " --create zal-status-door.conf 2>&1; echo exit $?";
    EXPECT_EQ(shell(create), "exit 0\n");
    for (auto folder : {"run/bbs", "var/log/bbs"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(stat((root.path / folder).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_gid, getgid());
    }
    // After a reboot /run is empty again and the folder comes back; one the
    // sysop made otherwise stays as made.
    fs::remove(root.path / "run/bbs");
    fs::permissions(root.path / "var/log/bbs", fs::perms::owner_all);
    EXPECT_EQ(shell(create), "exit 0\n");
    EXPECT_TRUE(fs::is_directory(root.path / "run/bbs"));
    EXPECT_EQ(fs::status(root.path / "var/log/bbs").permissions(), fs::perms::owner_all);
}

// The systemd example as installed: systemd-analyze verify passes on both
// units, which name the door where it is installed; the node serves its
// screen as node1.sock in /run/bbs, the one folder of every node that
// tmpfiles.d makes and door-web --nodes shows, and the comment's door-view
// lines name that socket, with --user bbs for root.
TEST(InstallProgramTest, TheSystemdUnitsVerifyAndServeTheScreenInTheWallsFolder) {
    TempFolder prefix;
    installInto(prefix.path);
    auto units = prefix.path / docFolder / "examples/systemd";
    auto service = testing_support::readWhole(units / "zal-status-door-node1@.service");
    EXPECT_NE(service.find("\nExecStart=" + (prefix.path / "bin/zal-status-door").string() + " 1\n"), std::string::npos)
        << service;
    EXPECT_NE(service.find("\nEnvironment=DOOR_CONSOLE=socket:/run/bbs/node1.sock\n"), std::string::npos) << service;
    EXPECT_EQ(service.find("RuntimeDirectory"), std::string::npos) << "/run/bbs outlives each call";
    for (auto line : {"`door-view /run/bbs/node1.sock`", "`door-view --user bbs /run/bbs/node1.sock`",
                      "`door-web --nodes /run/bbs --user bbs`"})
        EXPECT_NE(service.find(line), std::string::npos) << line;
    auto tmpfiles = testing_support::readWhole(prefix.path / "lib/tmpfiles.d/zal-status-door.conf");
    EXPECT_NE(tmpfiles.find("\nd /run/bbs "), std::string::npos) << tmpfiles;
    if (shell("command -v systemd-analyze").empty()) GTEST_SKIP() << "no systemd-analyze";
    EXPECT_EQ(shell("cd " + quoted(units) +
                    " && systemd-analyze verify ./zal-status-door-node1.socket ./zal-status-door-node1@1.service 2>&1;"
                    " echo exit $?"),
              "exit 0\n");
}

// The Debian package made from this build, installed as a sysop installs it
// into a scratch root (dpkg --root as root, else its files as dpkg-deb
// unpacks them): everything under /usr, the door, door-view, door-web and
// doorrec with their manual pages, the docs and examples (the units naming
// /usr/bin), the tmpfiles.d entry and door-web's page, none of the kit; the
// door runs from there on the sample drop file, and removing the package
// takes its files away again.
TEST(InstallProgramTest, ThePackageInstallsUnderUsrAndItsDoorRuns) {
    TempFolder scratch;
    auto out = scratch.path / "out", root = scratch.path / "root";
    auto made = shell("cpack --config " + quoted(fs::path(BUILD_DIR) / "CPackConfig.cmake") + " -B " + quoted(out) +
                      " 2>&1; echo exit $?");
    ASSERT_NE(made.find("exit 0\n"), std::string::npos) << made;
    auto arch = shell("dpkg --print-architecture");
    auto deb = out / ("zal-status-door_" + std::string(DOOR_VERSION) + "_" + arch.substr(0, arch.find('\n')) + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << made;
    bool asRoot = geteuid() == 0;
    auto dpkg = "dpkg --root=" + quoted(root) + " --log=/dev/null --force-script-chrootless ";
    if (asRoot) {
        for (auto f : {"info", "updates", "triggers"}) fs::create_directories(root / "var/lib/dpkg" / f);
        testing_support::writeWhole(root / "var/lib/dpkg/status", "");
        // The scratch root has none of the libraries the package depends on.
        auto installed = shell(dpkg + "--force-depends -i " + quoted(deb) + " 2>/dev/null; echo exit $?");
        ASSERT_NE(installed.find("Setting up zal-status-door (" + std::string(DOOR_VERSION) + ")"), std::string::npos)
            << installed;
        ASSERT_NE(installed.find("exit 0\n"), std::string::npos) << installed;
    } else {
        ASSERT_EQ(shell("dpkg-deb -x " + quoted(deb) + " " + quoted(root) + " 2>&1"), "");
    }
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename());
    top.erase("var");  // dpkg's own records
    EXPECT_EQ(top, std::set<std::string>{"usr"});
    auto doc = root / "usr" / docFolder;
    for (auto program : {"zal-status-door", "door-view", "door-web", "doorrec"}) {
        EXPECT_NE(fs::status(root / "usr/bin" / program).permissions() & fs::perms::owner_exec, fs::perms::none)
            << program;
        EXPECT_TRUE(fs::exists(root / "usr/share/man/man1" / (std::string(program) + ".1"))) << program;
    }
    for (auto file : {"README.md", "docs/hosts.md", "examples/host/zal-door", "examples/bbs/drop/DOOR32.SYS",
                      "examples/systemd/zal-status-door-node1.socket"})
        EXPECT_TRUE(fs::exists(doc / file)) << file;
    EXPECT_TRUE(fs::exists(root / "usr/lib/tmpfiles.d/zal-status-door.conf"));
    EXPECT_TRUE(fs::exists(root / "usr/share/door-web/index.html"));
    EXPECT_FALSE(fs::exists(root / "usr/include")) << "the kit is cmake --install's";
    EXPECT_NE(testing_support::readWhole(doc / "examples/systemd/zal-status-door-node1@.service")
                  .find("\nExecStart=/usr/bin/zal-status-door 1\n"),
              std::string::npos);

    // The sample drop file copied out first: the door takes its node's lock
    // beside the drop file, and the package's files stay as installed.
    auto dump = scratch.path / "screen";
    auto drop = scratch.path / "DOOR32.SYS";
    fs::copy_file(doc / "examples/bbs/drop/DOOR32.SYS", drop);
    auto ran = shell("cd " + quoted(doc / "examples/host") + " && env -i DOOR_CONSOLE=none DOOR_SCREEN_DUMP=" +
                     quoted(dump) + " " + quoted(root / "usr/bin/zal-status-door") + " --drop-file " + quoted(drop) +
                     " 1 2>" + quoted(scratch.path / "err") + "; cat " + quoted(scratch.path / "err") +
                     "; echo exit $?");
    EXPECT_EQ(ran,
              "zal-status-door: node 1: start: caller \"Dark Phoenix\", local session\n"
              "zal-status-door: node 1: end: normal, caller \"Dark Phoenix\", 0 minutes used\nexit 0\n");
    EXPECT_NE(testing_support::readWhole(dump).find("| HANDLE: Dark Phoenix "), std::string::npos);

    if (!asRoot) return;
    EXPECT_NE(shell(dpkg + "-r zal-status-door 2>&1; echo exit $?").find("exit 0\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "usr/bin/zal-status-door"));
    EXPECT_FALSE(fs::exists(doc));
}

// The package's set-up makes the folders of tmpfiles.d's entry at once;
// where it cannot (no user bbs) the install goes on and says what to read.
TEST(InstallProgramTest, ThePackagesSetUpMakesTheFoldersOrSaysWhyNot) {
    TempFolder bin;
    auto postinst = quoted(tree / "package/deb/postinst");
    for (auto [tmpfiles, said] : {std::pair{"exit 0", ""},
                                  std::pair{"echo \"Failed to resolve user 'bbs'\" >&2; exit 65",
                                            "Failed to resolve user 'bbs'\nzal-status-door: /run/bbs and /var/log/bbs "
                                            "were not made (is there a user bbs?): see "
                                            "/usr/share/doc/zal-status-door/docs/hosts.md\n"}}) {
        SCOPED_TRACE(tmpfiles);
        testing_support::writeWhole(bin.path / "systemd-tmpfiles",
                                    "#!/bin/sh\necho \"$@\" > '" + (bin.path / "asked").string() + "'\n" + tmpfiles + "\n");
        fs::permissions(bin.path / "systemd-tmpfiles", fs::perms::owner_all);
        fs::remove(bin.path / "asked");
        EXPECT_EQ(shell("env -i PATH=" + quoted(bin.path) + ":/usr/bin:/bin sh " + postinst + " configure 2>&1; echo exit $?"),
                  std::string(said) + "exit 0\n");
        EXPECT_EQ(testing_support::readWhole(bin.path / "asked"), "--create zal-status-door.conf\n");
    }
    // dpkg --root installs into another tree: nothing there to make.
    fs::remove(bin.path / "asked");
    EXPECT_EQ(shell("env -i DPKG_ROOT=/mnt PATH=" + quoted(bin.path) + ":/usr/bin:/bin sh " + postinst +
                    " configure 2>&1; echo exit $?"),
              "exit 0\n");
    EXPECT_FALSE(fs::exists(bin.path / "asked"));
}

}  // namespace
