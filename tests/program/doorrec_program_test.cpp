// doorrec as a sysop runs it: help, refusals that say why, and the records
// the door is given for a BBS's drop file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "door_kit/session/records.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readWhole;
using testing_support::TempFolder;
using testing_support::writeWhole;

// The order of the members matters: doorrec() fills them by position in a braced list.
struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Makes one shell word of any text. Within single quotes only the quote itself is special, so it
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class DoorrecTest : public testing::Test {
protected:
    TempFolder dir;
    // Runs the tool through the shell with its two outputs in separate files, so a test can tell
    // which one a message went to. Each run overwrites out.txt and err.txt in the test's folder,
    // so file() must not be given those names.
    ToolRun doorrec(const std::vector<std::string>& args) {
        std::string cmd = DOORREC;
        for (const auto& a : args) cmd += " " + quoted(a);
        auto out = dir.path / "out.txt", err = dir.path / "err.txt";
        int status = std::system((cmd + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
        // std::system returns a wait status, not the exit code itself. Anything but a normal exit
        // becomes -1, which no test expects.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWhole(out), readWhole(err)};
    }
    std::string file(const std::string& name, const std::string& text) {
        writeWhole(dir.path / name, text);
        return (dir.path / name).string();
    }
    const std::string examples = std::string(TESTS_DIR) + "/../examples";
};

TEST_F(DoorrecTest, HelpGoesToStandardOutputWithExitCode0) {
    auto r = doorrec({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: doorrec show FILE\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(DoorrecTest, WrongUseGoesToStandardErrorWithExitCode2) {
    auto r = doorrec({"make", "user"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: doorrec show FILE\n", 0), 0u) << r.err;
}

TEST_F(DoorrecTest, CannotWriteSaysWhy) {
    // The text to read is a good sample, so only the writing can fail. A missing folder stops
    // every user, root included, which a lack of permission would not.
    auto r = doorrec({"make", "config", examples + "/bbs/CONFIG.1.txt", "-o", "/nonexistent/x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "doorrec: cannot write /nonexistent/x: No such file or directory\n");
}

TEST_F(DoorrecTest, CannotReadSaysWhy) {
    auto r = doorrec({"show", (dir.path / "KVDOOR.9").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "doorrec: cannot read " + (dir.path / "KVDOOR.9").string() + ": No such file or directory\n");
}

TEST_F(DoorrecTest, PartialCallerTextWithoutBaseIsRefusedNamingWhatIsMissing) {
    auto text = file("caller.txt", "callerHandle = Joe\nlocation = Here\ntimeLimit = 90\n");
    auto out = (dir.path / "KVDOOR.1").string();
    auto r = doorrec({"make", "user", text, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(text + " leaves out conferenceAccess, ratioValue, ratioMode,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" timeLeft, timeTotal, "), std::string::npos) << r.err;
    // The names the text does give must not be listed as missing. The message also quotes the
    // path, but "caller.txt" does not contain "callerHandle", so these checks see only the list.
    EXPECT_EQ(r.err.find("callerHandle"), std::string::npos);
    EXPECT_EQ(r.err.find("timeLimit"), std::string::npos);
    EXPECT_FALSE(fs::exists(out)) << "nothing written";
}

TEST_F(DoorrecTest, PartialCallerTextOverABaseKeepsTheRest) {
    auto base = (dir.path / "base").string();
    // Made without a base of its own, which works only while the sample leaves no field out.
    ASSERT_EQ(doorrec({"make", "user", examples + "/bbs/drop/KVDOOR.1.txt", "-o", base}).exitCode, 0)
        << "the sample names every field";
    auto out = (dir.path / "KVDOOR.1").string();
    auto r = doorrec({"make", "user", file("caller.txt", "callerHandle = Joe\n"), "-o", out, "--base", base});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto bytes = readWhole(out);
    // The size has to be right before decoding: decodeUser gets a bare pointer and cannot tell
    // where the bytes end.
    ASSERT_EQ(bytes.size(), 1453u);
    auto u = session::decodeUser(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    EXPECT_EQ(u.callerHandle.str(), "Joe");
    EXPECT_EQ(u.timeLeft, 3600) << "from the base";
}

struct ShowCase {
    const char* name;
    std::string file, text;
    std::vector<std::string> lines;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShowCase. A failure then shows the case's name instead of its raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class DoorrecShowsDropFiles : public DoorrecTest, public testing::WithParamInterface<ShowCase> {};

TEST_P(DoorrecShowsDropFiles, AsTheRecordsTheDoorIsGiven) {
    auto r = doorrec({"show", file(GetParam().file, GetParam().text)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The line feed put before the output lets its first line match as well, and those around the
    // wanted line rule out a longer one: "comPort = 1" is not found in "comPort = 19".
    for (const auto& l : GetParam().lines) EXPECT_NE(("\n" + r.out).find("\n" + l + "\n"), std::string::npos) << l << "\n" << r.out;
}

std::string doorSysOnCom2() {
    std::string s = "COM2:\r\n19200\r\n8\r\n5\r\n";
    for (int n = 5; n <= 31; ++n) {
        const char* v = n == 8 ? "N" : n == 10 ? "JOHN SMITH" : n == 17 ? "03/06/94" : n == 18 ? "2712" : n == 20 ? "NG"
                                                                                                            : "0";
        s += std::string(v) + "\r\n";
    }
    return s;
}

// The time left is in seconds in the records: 30 minutes in DOOR32.SYS become 1800 and 5 in
// DORINFO1.DEF become 300, while DOOR.SYS gives 2712 seconds as they are. COM0 makes a local
// caller with comPort 0. The first case ends its lines with a bare line feed, the others with
// carriage return and line feed.
INSTANTIATE_TEST_SUITE_P(
    Formats, DoorrecShowsDropFiles,
    testing::Values(
        ShowCase{"Door32", "DOOR32.SYS", "2\n5\n57600\nBBS\n1\nJohn Smith\nDark Phoenix\n20\n30\n1\n4\n",
                 {"# Z:\\KVDOOR.4", "callerHandle = Dark Phoenix", "timeLeft = 1800", "terminalMode = ANS",
                  "localMode = 0", "baudRate = 57600", "comPort = 1", "doorFilesPath = Z:", "capturePath = ."}},
        ShowCase{"DoorSys", "DOOR.SYS", doorSysOnCom2(),
                 {"# Z:\\CONFIG.5, from DOOR.SYS", "callerHandle = JOHN SMITH", "timeLeft = 2712", "terminalMode = ASC",
                  "lastCall = 03/06/94", "comPort = 2", "baudRate = 19200"}},
        ShowCase{"Dorinfo", "DORINFO1.DEF",
                 "BBS\r\nTHE\r\nSYSOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nHere\r\n1\r\n10\r\n5\r\n",
                 {"# Z:\\CONFIG.1, from DORINFO1.DEF", "callerHandle = JOHN SMITH", "localMode = 1", "timeLeft = 300",
                  "comPort = 0", "location = Here"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DoorrecTest, ShowsTheSamplesDoor32) {
    auto r = doorrec({"show", examples + "/bbs/drop/DOOR32.SYS"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\ncallerHandle = Dark Phoenix\n"), std::string::npos) << r.out;
}

// The file stops after two complete lines, so the message has to name both the line that is
// wanted, 3, and the last one there, 2.
TEST_F(DoorrecTest, ShowRefusesACutShortDropFile) {
    auto path = file("DOOR32.SYS", "2\r\n5\r\n");
    auto r = doorrec({"show", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "doorrec: " + path + ": line 3: expected the line speed, but the file ends after line 2\n");
}

}  // namespace
