// The built door under a Linux BBS that writes DOOR32.SYS, DOOR.SYS or
// DORINFO1.DEF and hands the caller over as an inherited socket, on stdio
// (a pipe or a pty in line mode) or not at all (a local caller).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readWhole;
using testing_support::RunResult;
using testing_support::readFrom;
using testing_support::SampleBbs;
using testing_support::writeWhole;

const std::string lastLine = "status door by the ZAL team    \x1b[0m\x1b[37m\r\n";

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

std::vector<std::string> door32(const std::string& comm, const std::string& handle) {
    return {comm, handle, "19200", "Linux BBS 1.0", "12", "John Smith", "Dark Phoenix", "110", "45", "1", "2"};
}

std::vector<std::string> doorSys(const std::string& port) {
    std::vector<std::string> l = {
        port, "38400", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN SMITH", "Rotterdam, NL", "555-1234", "555-4321",
        "SECRET", "90", "1287", "03/06/94", "2712", "45", "GR", "24", "N", "1", "1", "12/31/99", "42", "Z", "342",
        "1204", "1024", "5120", "01/01/70", "C:\\BBS", "C:\\BBS\\GEN", "The Sysop", "Dark Phoenix", "00:00", "Y", "Y",
        "Y", "7", "0", "03/06/94", "12:00", "11:00", "99", "3", "47083", "147686", "Hello", "7", "815"};
    return l;
}

// Line `n` (1-based) of a text, without its line end.
std::string lineOf(const std::string& text, int n, const std::string& end) {
    std::size_t at = 0;
    for (int i = 1; i < n; ++i) at = text.find(end, at) + end.size();
    return text.substr(at, text.find(end, at) - at);
}

class DropFileProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    fs::path tmp;
    void SetUp() override {
        // The sample's own KVDOOR.1 names another caller: what the screens
        // show comes from the BBS's drop file or not at all.
        tmp = bbs.root.path / "tmp";
        fs::create_directories(tmp);
        bbs.env["TMPDIR"] = tmp.string();
        bbs.settingsLines[0] = "Z:";
    }
    fs::path hostFile(const std::string& name, const std::string& text) {
        auto p = bbs.node / name;
        writeWhole(p, text);
        return p;
    }
    void pauseOnWisdom() { bbs.wisdomLines = {"1", "wait\x01here"}; }
    bool privateFolderGone() const { return fs::is_empty(tmp); }
    // The one private folder while the door runs, checked for its mode and records.
    void expectPrivateFolder(const std::string& node) {
        std::vector<fs::path> folders(fs::directory_iterator(tmp), fs::directory_iterator{});
        ASSERT_EQ(folders.size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::file_size(folders[0] / ("CONFIG." + node)), 10000u);
        EXPECT_EQ(fs::file_size(folders[0] / ("KVDOOR." + node)), 1453u);
    }
};

struct SocketCase {
    const char* name;
    const char* comm;
    std::vector<std::string> options;
    bool telnet, utf8;
};

void PrintTo(const SocketCase& c, std::ostream* os) { *os << c.name; }

class Door32Socket : public DropFileProgramTest, public testing::WithParamInterface<SocketCase> {};

TEST_P(Door32Socket, CallerGetsTheScreenWithTheFieldsTheFileCarried) {
    bbs.wisdomLines = {"1", "wait\x01here \xFE"};
    bbs.writeFiles();
    auto text = joined(door32(GetParam().comm, "3"), "\r\n");
    auto drop = hostFile("DOOR32.SYS", text);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::vector<std::string> args = {"--drop-file", drop.string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back("2");
    std::string wire;
    auto r = bbs.run(args, sv[1], [&](int) {
        wire = readFrom(sv[0], "Space to Resume");
        expectPrivateFolder("2");
        ASSERT_EQ(write(sv[0], " ", 1), 1);
        wire += readFrom(sv[0]);
    });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(wire.find('\xff'), std::string::npos) << "no negotiation on the BBS's socket";
    // Telnet sends a carriage return as CR NUL.
    const std::string crNul("\r\0", 2);
    for (auto at = wire.find(crNul); GetParam().telnet && at != std::string::npos; at = wire.find(crNul, at))
        wire.erase(at + 1, 1);
    ASSERT_GE(wire.size(), lastLine.size());
    EXPECT_EQ(wire.substr(wire.size() - lastLine.size()), lastLine) << "the whole screen arrived";
    for (const char* field : {"| NODE: 2  |", "| BAUD: 19200  |", "| HANDLE: Dark Phoenix ", "| SEC LEVEL: 110 |",
                              "| TiME LEFT: 2700 ", "| SYSOP AVAiL: No  |", "| RATiO: Dis  |"})
        EXPECT_NE(r.screen.find(field), std::string::npos) << field << "\n" << r.screen;
    EXPECT_NE(wire.find(GetParam().utf8 ? "here \xE2\x96\xA0" : "here \xFE"), std::string::npos)
        << "code page 437 unless told otherwise";
    EXPECT_EQ(readWhole(drop), text) << "DOOR32.SYS stays as the BBS wrote it";
    EXPECT_TRUE(privateFolderGone());
}

INSTANTIATE_TEST_SUITE_P(Hand, Door32Socket,
                         testing::Values(SocketCase{"Telnet", "2", {}, true, false},
                                         SocketCase{"RawTelnet", "2", {"--raw"}, false, false},
                                         SocketCase{"TelnetToUtf8", "2", {"--charset=utf8"}, true, true},
                                         SocketCase{"Serial", "1", {}, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A DOOR32.SYS that says telnet and hands over a socket: the telnet layer
// is on unless --raw turns it off. Then the caller's commands never arrive
// as keys (IAC DO 32 holds a Space's byte: it answers no pause) and the
// door's 0xFF goes out doubled.
struct TelnetLayerCase {
    const char* name;
    std::vector<std::string> options;
    std::string shown;  // the door's "\xFF a" on the wire
    std::string how;    // how the door ended
};

void PrintTo(const TelnetLayerCase& c, std::ostream* os) { *os << c.name; }

class Door32TelnetLayer : public DropFileProgramTest, public testing::WithParamInterface<TelnetLayerCase> {};

TEST_P(Door32TelnetLayer, TakesTheCallersCommandsAndDoublesTheDoorsIac) {
    auto& c = GetParam();
    bbs.wisdomLines = {"1", "\xFF a\x01" "b\x01" "c"};
    bbs.writeFiles();
    auto lines = door32("2", "3");
    lines[2] = "115200";  // the screen sent in a fraction of a second
    auto drop = hostFile("DOOR32.SYS", joined(lines, "\r\n"));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::vector<std::string> args = {"--drop-file", drop.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("2");
    std::string wire;
    auto r = bbs.run(args, sv[1], [&](int) {
        wire = readFrom(sv[0], "Space to Resume");
        // Taken as keys, the command's Space answers the first pause and
        // the Space after it the second; taken as a command, the Space
        // answers the first and the second waits until the caller's end.
        ASSERT_EQ(::send(sv[0], "\xff\xfd\x20 ", 4, MSG_NOSIGNAL), 4);
        wire += readFrom(sv[0], "Space to Resume");
        shutdown(sv[0], SHUT_WR);
        wire += readFrom(sv[0]);
    });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(wire.find(c.shown), std::string::npos) << testing::PrintToString(wire);
    EXPECT_EQ(wire.find("\xff"), wire.find(c.shown)) << "no other 0xFF: no negotiation on the BBS's socket";
    EXPECT_NE(r.err.find("end: " + c.how + ", caller \"Dark Phoenix\""), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(, Door32TelnetLayer,
                         testing::Values(TelnetLayerCase{"ByDefault", {}, "\xff\xff a", "carrier lost"},
                                         TelnetLayerCase{"OffWithRaw", {"--raw"}, "\xff a", "normal"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DropFileProgramTest, DoorSysOnCom0RunsLocallyAndGetsItsTimeBack) {
    bbs.writeFiles();
    auto text = joined(doorSys("COM0:"), "\r\n");
    hostFile("DOOR.SYS", text);
    writeWhole(bbs.capture / "KVCAP1.CAP", "earlier call\r\n");
    // Relative paths are taken from the folder the door starts in.
    auto r = bbs.run({"--drop-file", "../BBS/NODE1/DOOR.SYS", "--capture-dir", "../BBS/CAPTURE", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no line to a caller";
    for (const char* field :
         {"| NODE: 1  |", "| SYSOP AVAiL: Yes |", "| HANDLE: Dark Phoenix ", "| LOCATiON: Rotterdam, NL ",
          "| SEC LEVEL: 90  |", "| CALLS TOTAL: 1287  |", "| TiME LEFT: 2712 ", "| LAST CALL: 03/06/94 |",
          "| BYTES LEFT: 4194304 ", "| BYTES DN TODAY: 1048576 ", "| FiLES UP: 342 ", "| BYTES UP: 48212992 ",
          "| MSG POST: 815 ", "| FiLES DN: 1204 ", "| BYTES DN: 151230464 "})
        EXPECT_NE(r.screen.find(field), std::string::npos) << field << "\n" << r.screen;

    auto back = readWhole(bbs.node / "DOOR.SYS");
    auto seconds = std::atoi(lineOf(back, 18, "\r\n").c_str());
    EXPECT_GE(seconds, 2700);
    EXPECT_LE(seconds, 2712);
    EXPECT_EQ(lineOf(back, 19, "\r\n"), std::to_string(seconds / 60));
    auto expected = doorSys("COM0:");
    expected[17] = std::to_string(seconds);
    expected[18] = std::to_string(seconds / 60);
    EXPECT_EQ(back, joined(expected, "\r\n")) << "every other line as the BBS wrote it";

    auto capture = readWhole(bbs.capture / "KVCAP1.CAP");
    EXPECT_EQ(capture.rfind("earlier call\r\n", 0), 0u) << "the session is added to what was there";
    EXPECT_NE(capture.find("ZAL-STATUS-DOOR V1.0 BETA"), std::string::npos);
    EXPECT_TRUE(privateFolderGone());
}

// A capture in --capture-dir on a full disk stops and the call goes on: the
// time left still goes back into DOOR.SYS, and the exit code tells the BBS.
TEST_F(DropFileProgramTest, AFullDiskUnderTheCaptureStillWritesTheTimeBack) {
    testing_support::SmallDisk disk(bbs.capture.string(), 4096);
    if (!disk.mounted()) GTEST_SKIP() << "needs root for a small disk of its own";
    writeWhole(bbs.capture / "KVCAP1.CAP", std::string(4000, 'e'));
    bbs.writeFiles();
    auto lines = doorSys("COM0:");
    lines[18] = "44";  // line 19, the minutes left, one short of line 18's seconds
    auto drop = hostFile("DOOR.SYS", joined(lines, "\r\n"));
    auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"});
    EXPECT_EQ(r.exitCode, 74) << r.err;
    EXPECT_NE(r.err.find("No space left on device; the capture stopped, the call goes on\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.screen.find("| TiME LEFT: "), std::string::npos) << "the whole screen: " << r.screen;
    auto back = readWhole(drop);
    EXPECT_EQ(lineOf(back, 19, "\r\n"), std::to_string(std::atoi(lineOf(back, 18, "\r\n").c_str()) / 60))
        << "the time left written back";
    EXPECT_EQ(fs::file_size(bbs.capture / "KVCAP1.CAP"), 4096u);
    EXPECT_TRUE(privateFolderGone());
}

// What the BBS changed in DOOR.SYS while the door ran stays: only the
// time left is written into the file as it is at the end. A file that is no
// DOOR.SYS by then is left as it is, and the BBS is told.
TEST_F(DropFileProgramTest, TheHostsOwnEditOfDoorSysDuringTheSessionStays) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto drop = hostFile("DOOR.SYS", joined(doorSys("COM0:"), "\r\n"));
    auto edited = doorSys("COM0:");
    edited[9] = "JANE SMITH";   // line 10, the caller's name
    edited[51] = "900";          // line 52, the messages left
    for (bool stillDoorSys : {true, false}) {
        writeWhole(drop, joined(doorSys("COM0:"), "\r\n"));
        fs::remove(bbs.capture / "KVCAP1.CAP");
        auto during = stillDoorSys ? joined(edited, "\r\n") : "the BBS's notes\r\n";
        auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1, [&](int pid) {
            EXPECT_TRUE(bbs.waitForCapture("Space to Resume"));
            writeWhole(drop, during);
            kill(pid, SIGTERM);
        });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto back = readWhole(drop);
        if (!stillDoorSys) {
            EXPECT_EQ(back, during);
            EXPECT_NE(r.err.find("the time left is not written back: " + drop.string() +
                                 " is no longer a DOOR.SYS the door can read"),
                      std::string::npos)
                << r.err;
            continue;
        }
        auto seconds = std::atoi(lineOf(back, 18, "\r\n").c_str());
        EXPECT_GE(seconds, 2700);
        auto expected = edited;
        expected[17] = std::to_string(seconds);
        expected[18] = std::to_string(seconds / 60);
        EXPECT_EQ(back, joined(expected, "\r\n")) << "the BBS's edit and the door's time left";
    }
}

TEST_F(DropFileProgramTest, ShortDoorSysWithLfAndTrailingBlanksOnStdio) {
    bbs.writeFiles();
    auto lines = doorSys("COM1:");
    lines.resize(31);
    for (auto& l : lines) l += "  ";
    auto drop = hostFile("DOOR.SYS", joined(lines, "\n"));
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.out.size(), lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - lastLine.size()), lastLine) << "the screen went to standard output";
    EXPECT_NE(r.screen.find("| HANDLE: JOHN SMITH "), std::string::npos) << "no alias in the short form\n" << r.screen;
    EXPECT_NE(r.screen.find("| BAUD: 38400  |"), std::string::npos) << r.screen;
    auto back = readWhole(drop);
    auto seconds = std::atoi(lineOf(back, 18, "\n").c_str());
    EXPECT_GE(seconds, 2700);
    lines[17] = std::to_string(seconds);
    lines[18] = std::to_string(seconds / 60);
    EXPECT_EQ(back, joined(lines, "\n"));
}

TEST_F(DropFileProgramTest, DoorSysOnTheLineTheSysopSetForItsPort) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR.SYS", joined(doorSys("COM2:"), "\r\n"));
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string wire;
    auto r = bbs.run({"--drop-file", drop.string(), "1"}, sv[1], [&](int) { wire = readFrom(sv[0]); });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(wire.size(), lastLine.size());
    EXPECT_EQ(wire.substr(wire.size() - lastLine.size()), lastLine);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.screen.find("| BAUD: 38400  |"), std::string::npos) << r.screen;
}

TEST_F(DropFileProgramTest, DorinfoOnStdio) {
    bbs.writeFiles();
    auto text = joined({"Linux BBS", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                        "Rotterdam, NL", "1", "110", "45", "-1"},
                       "\r\n");
    auto drop = hostFile("DORINFO1.DEF", text);
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.out.size(), lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - lastLine.size()), lastLine);
    for (const char* field : {"| HANDLE: JOHN SMITH ", "| LOCATiON: Rotterdam, NL ", "| SEC LEVEL: 110 |",
                              "| TiME LEFT: 2700 ", "| BAUD: 38400  |", "| NODE: 1  |"})
        EXPECT_NE(r.screen.find(field), std::string::npos) << field << "\n" << r.screen;
    EXPECT_EQ(readWhole(drop), text) << "DORINFO1.DEF stays as the BBS wrote it";
    EXPECT_TRUE(privateFolderGone());
}

// The options that say how to treat the BBS's line mean nothing without
// the BBS's drop file: each is refused before the door runs.
// ACCESS names the settings' access code that DOOR.SYS's conferences
// (line 23) give, and the status line shows the code; DOOR32.SYS carries
// none, and ACCESS stays blank.
TEST_F(DropFileProgramTest, AccessIsNamedForTheConferencesOfDoorSys) {
    bbs.writeFiles();
    auto lines = doorSys("COM0:");
    lines[22] = "b";
    hostFile("DOOR.SYS", joined(lines, "\r\n"));
    auto r = bbs.run({"--drop-file", (bbs.node / "DOOR.SYS").string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("| ACCESS: Member" + std::string(9, ' ') + " | SEC LEVEL"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("CnfAxs:[B"), std::string::npos) << r.screen;

    hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    r = bbs.run({"--drop-file", (bbs.node / "DOOR32.SYS").string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("| ACCESS: " + std::string(15, ' ') + " | SEC LEVEL"), std::string::npos) << r.screen;
}

TEST_F(DropFileProgramTest, LineOptionsWithoutADropFileAreRefused) {
    bbs.writeFiles();
    for (std::vector<std::string> options :
         {std::vector<std::string>{"--charset=utf8"}, {"--telnet"}, {"--raw"}, {"--capture-dir", bbs.capture.string()}}) {
        SCOPED_TRACE(options[0]);
        options.push_back("1");
        auto r = bbs.run(options);
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_EQ(r.err, "zal-status-door: node 1: --telnet, --raw, --charset=utf8 and --capture-dir go with "
                         "--drop-file PATH\nzal-status-door: node 1: end: refused: bad host option, no caller "
                         "record, 0 minutes used\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.screen, "") << "the door never ran";
        EXPECT_EQ(bbs.callerRecord(), bbs.user);
    }
}

// A level the BBS counts past a byte is the highest the door knows, not
// what is left of it in a byte (300 would show as 44).
struct LevelCase {
    const char* name;
    std::string file;
    std::function<std::string()> text;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SecurityLevelAboveAByte : public DropFileProgramTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(SecurityLevelAboveAByte, ReachesTheDoorAsTheHighest) {
    bbs.writeFiles();
    auto drop = hostFile(GetParam().file, GetParam().text());
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.screen.find("| SEC LEVEL: 255 |"), std::string::npos) << r.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SecurityLevelAboveAByte,
    testing::Values(LevelCase{"Door32", "DOOR32.SYS",
                              [] {
                                  auto l = door32("0", "-1");
                                  l[7] = "300";
                                  return joined(l, "\r\n");
                              }},
                    LevelCase{"DoorSys", "DOOR.SYS",
                              [] {
                                  auto l = doorSys("COM0:");
                                  l[14] = "300";
                                  return joined(l, "\r\n");
                              }},
                    LevelCase{"Dorinfo", "DORINFO1.DEF",
                              [] {
                                  return joined({"Linux BBS", "THE", "SYSOP", "COM1", "0 BAUD,N,8,1", "0", "JOHN",
                                                 "SMITH", "Rotterdam, NL", "1", "300", "45", "-1"},
                                                "\r\n");
                              }}),
    [](const auto& p) { return std::string(p.param.name); });

// A pty in line mode with echo, as BBSes that bridge the caller on stdio
// give it to the door.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    tcflag_t localModes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t.c_lflag & (ICANON | ECHO);
    }
};

TEST_F(DropFileProgramTest, Door32WithoutHandleOnAPtyInLineMode) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("2", "-1"), "\n"));
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    auto lineMode = pty.localModes();
    ASSERT_EQ(lineMode, ICANON | ECHO);
    std::string wire;
    tcflag_t during = lineMode;
    bbs.terminalIn = bbs.terminalOut = pty.slave;
    auto r = bbs.run({"--drop-file", drop.string(), "2"}, -1, [&](int) {
        wire = readFrom(pty.master, "Space to Resume");
        during = pty.localModes();
        // One key without Enter reaches the door only in raw mode.
        ASSERT_EQ(write(pty.master, " ", 1), 1);
        wire += readFrom(pty.master, lastLine);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(during, 0u) << "raw for the run";
    EXPECT_EQ(pty.localModes(), lineMode) << "line mode is back";
    EXPECT_EQ(wire.find('\xff'), std::string::npos) << "no telnet on a stdio hand-over";
    EXPECT_NE(wire.find(lastLine), std::string::npos);
    EXPECT_NE(r.screen.find("| HANDLE: Dark Phoenix "), std::string::npos) << r.screen;
    EXPECT_TRUE(privateFolderGone());
}

// One door a node for a bridged drop file too: a second door given the
// same DOOR.SYS ends at once and names the first.
TEST_F(DropFileProgramTest, ASecondDoorOnTheSameDropFileEndsAtOnce) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto text = joined(doorSys("COM0:"), "\r\n");
    auto drop = hostFile("DOOR.SYS", text);
    writeWhole(drop.string() + ".$$$Ab3dEf9h", "a killed rewrite's");
    EXPECT_EQ(bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1,
                      [&](int pid) {
                          EXPECT_TRUE(bbs.waitForCapture("Space to Resume"));
                          kill(pid, SIGTERM);
                      })
                  .exitCode,
              0);
    EXPECT_FALSE(fs::exists(drop.string() + ".$$$Ab3dEf9h")) << "cleared under the node's lock";

    SampleBbs second;
    second.env = bbs.env;
    second.settingsLines = bbs.settingsLines;
    second.writeFiles();
    fs::remove(bbs.capture / "KVCAP1.CAP");
    RunResult refused;
    auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1, [&](int pid) {
        ASSERT_TRUE(bbs.waitForCapture("Space to Resume"));
        refused = second.run({"--drop-file", drop.string(), "1"});
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(refused.exitCode, 75) << refused.err;
    EXPECT_EQ(refused.err.rfind("zal-status-door: node 1: another door already runs on this node: process ", 0), 0u)
        << refused.err;
    EXPECT_NE(refused.err.find(" (zal-status-door) holds " + (drop.parent_path() / "zal-door-node1.lock").string() +
                               "\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.screen, "");
    EXPECT_TRUE(privateFolderGone()) << "the second door's folder went with it";
}

// A bridge's private folder carries its process's number; one whose process
// is gone (a killed door) is removed when the next door starts. A live
// one, and anything else in the folder, stays.
TEST_F(DropFileProgramTest, APrivateFolderAKilledDoorLeftGoesAtTheNextStart) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    int killedPid = 0;
    bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1, [&](int pid) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume"));
        killedPid = pid;
        kill(pid, SIGKILL);
    });
    std::vector<fs::path> left(fs::directory_iterator(tmp), fs::directory_iterator{});
    ASSERT_EQ(left.size(), 1u) << "a kill leaves the folder behind";
    auto name = left[0].filename().string();
    EXPECT_EQ(name.rfind("zal-door-" + std::to_string(killedPid) + "-", 0), 0u) << name;
    EXPECT_TRUE(fs::exists(left[0] / "KVDOOR.1"));

    auto live = tmp / ("zal-door-" + std::to_string(getpid()) + "-abcdef");
    auto other = tmp / "zal-door-notes";
    fs::create_directories(live);
    fs::create_directories(other);
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(left[0])) << "the killed door's records are gone";
    EXPECT_TRUE(fs::exists(live)) << "a live process's folder stays";
    EXPECT_TRUE(fs::exists(other));
}

// The capture goes into --capture-dir as the call goes: a door killed in
// the middle of its call leaves what it had sent there, and the next call
// adds to it.
TEST_F(DropFileProgramTest, AKilledDoorsCaptureIsKept) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    writeWhole(bbs.capture / "KVCAP1.CAP", "earlier call\r\n");
    bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1, [&](int pid) {
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume"));
        kill(pid, SIGKILL);
    });
    auto kept = bbs.captureText();
    EXPECT_EQ(kept.rfind("earlier call\r\n", 0), 0u);
    EXPECT_NE(kept.find("Space to Resume"), std::string::npos) << "the killed call's capture is kept";

    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto both = bbs.captureText();
    EXPECT_EQ(both.rfind(kept, 0), 0u) << "the next start left it as it was";
    EXPECT_NE(both.find("no pause", kept.size()), std::string::npos) << "and the next call was added";
    EXPECT_TRUE(privateFolderGone());
}

// The capture folder goes into CONFIG.<node> as a DOS path: one longer than
// its 121 characters, or with a backslash (a DOS folder separator) in it,
// is refused at start.
TEST_F(DropFileProgramTest, ACaptureFolderConfigCannotNameIsRefused) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    auto slashed = bbs.root.path / "a\\b";
    auto deep = bbs.root.path / std::string(121, 'd');
    for (auto& folder : {slashed, deep}) {
        fs::create_directories(folder);
        auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", folder.string(), "1"});
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_NE(r.err.find("--capture-dir " + folder.string() +
                             ": the door's configuration names a capture folder of at most 121 characters, none "
                             "of them a \\\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.screen, "");
    }
    auto fits = bbs.root.path / std::string(120 - bbs.root.path.string().size() - 1, 'f');
    fs::create_directories(fits);
    EXPECT_EQ(bbs.run({"--drop-file", drop.string(), "--capture-dir", fits.string(), "1"}).exitCode, 0);
    EXPECT_NE(readWhole(fits / "KVCAP1.CAP").find("ZAL-STATUS-DOOR"), std::string::npos);
}

struct CaptureRefusal {
    const char* name;
    std::function<void(const fs::path& capture, const fs::path& victim)> plant;
    std::string why;  // "@" stands for the capture folder
    bool readOnlyFolder = false;
};

void PrintTo(const CaptureRefusal& c, std::ostream* os) { *os << c.name; }

class RefusedCapture : public DropFileProgramTest, public testing::WithParamInterface<CaptureRefusal> {};

// What the capture cannot go into is found at start, before the caller's
// time runs: a folder the door may not write, or anything but a file of
// one name at the capture's name; the door never runs and nothing there is
// touched.
TEST_P(RefusedCapture, IsFoundAtStart) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    auto capture = bbs.capture / "KVCAP1.CAP", victim = bbs.root.path / "victim";
    writeWhole(victim, "precious");
    GetParam().plant(capture, victim);
    bbs.runAsOtherUser();
    if (GetParam().readOnlyFolder) chmod(bbs.capture.c_str(), 0555);
    bool ended = false;
    auto r = bbs.run({"--drop-file", drop.string(), "--capture-dir", bbs.capture.string(), "1"}, -1,
                     [&](int pid) { ended = testing_support::endsWithin(pid, 10); });
    chmod(bbs.capture.c_str(), 0755);
    auto why = GetParam().why;
    if (auto at = why.find('@'); at != std::string::npos) why.replace(at, 1, bbs.capture.string());
    EXPECT_TRUE(ended) << "held by what was planted";
    EXPECT_EQ(r.exitCode, 73) << "EX_CANTCREAT";
    EXPECT_EQ(r.err, "zal-status-door: node 1: cannot keep the capture in " + capture.string() + ": " + why +
                         "\nzal-status-door: node 1: end: refused: drop file or capture cannot be written, no "
                         "caller record, 0 minutes used\n");
    EXPECT_EQ(r.screen, "") << "the door never ran";
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_TRUE(privateFolderGone());
}

INSTANTIATE_TEST_SUITE_P(
    Plants, RefusedCapture,
    testing::Values(
        CaptureRefusal{"ReadOnlyFolder", [](auto&, auto&) {},
                       "the folder @ is read-only for uid " + std::to_string(geteuid() == 0 ? 65534 : geteuid()),
                       true},
        CaptureRefusal{"NamedPipe", [](auto& c, auto&) { mkfifo(c.c_str(), 0666); }, "a named pipe, not a file"},
        CaptureRefusal{"Link", [](auto& c, auto& v) { fs::create_symlink(v, c); },
                       "a symbolic link, which is not followed"},
        CaptureRefusal{"HardLink", [](auto& c, auto& v) { fs::create_hard_link(v, c); },
                       "a file with other hard links, which is not written to"}),
    [](const auto& p) { return std::string(p.param.name); });

// A DOOR.SYS the door could not write back is found before the caller's
// time runs; one that can no longer be written at the end is a failure.
TEST_F(DropFileProgramTest, DoorSysThatCannotBeWrittenBackIsRefusedAtStart) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR.SYS", joined(doorSys("COM0:"), "\r\n"));
    bbs.runAsOtherUser();
    chmod(drop.c_str(), 0444);
    chmod(bbs.node.c_str(), 0555);
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    chmod(bbs.node.c_str(), 0755);
    auto uid = std::to_string(geteuid() == 0 ? 65534 : geteuid());
    EXPECT_EQ(r.exitCode, 73);
    EXPECT_EQ(r.err, "zal-status-door: node 1: cannot write the time left back to " + drop.string() +
                         " at the end: the file is read-only for uid " + uid + " and so is its folder " +
                         bbs.node.string() +
                         "\nzal-status-door: node 1: end: refused: drop file or capture cannot be written, no "
                         "caller record, 0 minutes used\n");
    EXPECT_EQ(r.screen, "") << "the door never ran";

    // Either one the door may write is enough: the file in place, or a new
    // one in the folder, which keeps the owner of a file that is the door's.
    chmod(drop.c_str(), 0644);
    chmod(bbs.node.c_str(), 0555);
    EXPECT_EQ(bbs.run({"--drop-file", drop.string(), "1"}).exitCode, 0);
    chmod(drop.c_str(), 0444);
    chmod(bbs.node.c_str(), 0755);
    EXPECT_EQ(bbs.run({"--drop-file", drop.string(), "1"}).exitCode, 0);
}

TEST_F(DropFileProgramTest, AWriteBackThatFailsAtTheEndIsAFailure) {
    pauseOnWisdom();
    bbs.writeFiles();
    auto lines = doorSys("COM1:");
    lines[18] = "44";  // not what line 18 makes: the rewrite always changes the file
    auto text = joined(lines, "\r\n");
    auto drop = hostFile("DOOR.SYS", text);
    bbs.runAsOtherUser();
    auto r = bbs.run({"--drop-file", drop.string(), "1"}, -1, [&](int pid) {
        for (int i = 0; i < 500 && readWhole(bbs.root.path / "stdout.txt").find("Space to Resume") == std::string::npos;
             ++i)
            usleep(10000);
        chmod(drop.c_str(), 0444);
        chmod(bbs.node.c_str(), 0555);
        kill(pid, SIGTERM);
    });
    chmod(bbs.node.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_EQ(r.err, "zal-status-door: node 1: start: caller \"Dark Phoenix\", on DOOR_COM1 (stdio) at 38400 bit/s\n"
                     "zal-status-door: node 1: cannot write the time left back to " + drop.string() +
                         ": Permission denied\nzal-status-door: node 1: end: signal SIGTERM; the drop file was not "
                         "written back, caller \"Dark Phoenix\", 0 minutes used\n");
    EXPECT_EQ(readWhole(drop), text);
    EXPECT_TRUE(privateFolderGone());
}

// The BBS removes its DOOR.SYS while the door waits for its caller: the
// time left cannot go back, and the end says so. A door that ended well
// ends as a failure then (EX_IOERR); one that failed already (a file of its
// own missing) keeps its own exit code, and the log has both.
struct DropFileGoneCase {
    const char* name;
    bool wisdomMissing;
    int exitCode;
    std::string how;  // in the end line
};

void PrintTo(const DropFileGoneCase& c, std::ostream* os) { *os << c.name; }

class DropFileGone : public DropFileProgramTest, public testing::WithParamInterface<DropFileGoneCase> {};

TEST_P(DropFileGone, TheEndSaysTheTimeLeftDidNotGoBack) {
    auto& c = GetParam();
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    if (c.wisdomMissing) fs::remove(bbs.door / "WISDOM.TXT");
    auto lines = doorSys("COM2:");
    lines[1] = "115200";  // the screen sent in a fraction of a second
    auto drop = hostFile("DOOR.SYS", joined(lines, "\r\n"));
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    auto r = bbs.run({"--drop-file", drop.string(), "1"}, -1, [&](int) {
        // The door waits for its caller until the call comes.
        for (int i = 0; i < 500 && readWhole(bbs.root.path / "stderr.txt").find("listening on") == std::string::npos;
             ++i)
            usleep(10000);
        fs::remove(drop);
        int caller = testing_support::dialLoopback(port);
        readFrom(caller);
        close(caller);
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find("zal-status-door: node 1: cannot write the time left back: cannot read " + drop.string() +
                         ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zal-status-door: node 1: end: " + c.how + "; the drop file was not written back, caller "
                         "\"Dark Phoenix\""),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(drop)) << "the BBS's to make again";
    EXPECT_TRUE(privateFolderGone());
}

INSTANTIATE_TEST_SUITE_P(
    , DropFileGone,
    testing::Values(DropFileGoneCase{"AfterANormalEnd", false, 74, "normal"},
                    DropFileGoneCase{"AfterTheDoorFailed", true, 11, "missing file: File Not Found WISDOM.TXT"}),
    [](const auto& p) { return std::string(p.param.name); });

// The door's own log file is never taken for the caller's socket, whatever
// descriptor it got.
TEST_F(DropFileProgramTest, TheLogFileIsNoHandedOverSocket) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("2", "3"), "\r\n"));
    bbs.env["DOOR_LOG"] = (bbs.root.path / "door.log").string();
    // Nothing but standard input, output and error: the log is opened as 3.
    bbs.program = (bbs.root.path / "door").string();
    writeWhole(bbs.program, "#!/bin/sh\nfor fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done\nexec '" +
                                std::string(DOOR_BINARY) + "' \"$@\"\n");
    fs::permissions(bbs.program, fs::perms::owner_all);
    auto r = bbs.run({"--drop-file", drop.string(), "2"});
    EXPECT_EQ(r.exitCode, 69) << r.err;
    EXPECT_NE(readWhole(bbs.root.path / "door.log").find("the caller's socket 3 is not open in the door"),
              std::string::npos);
    EXPECT_EQ(r.out, "") << "nothing for a caller on standard output";
}

// Mistakes of a BBS's set-up that the door can still run with are told.
TEST_F(DropFileProgramTest, ANodeThatDiffersFromTheDropFilesIsNamed) {
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    auto r = bbs.run({"--drop-file", drop.string(), "1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("zal-status-door: node 1: " + drop.string() +
                              ": line 11 is node 2 but the command line says node 1: check the node in the BBS's "
                              "door entry\n",
                          0),
              0u)
        << r.err;
    r = bbs.run({"--drop-file", drop.string(), "2"});
    EXPECT_EQ(r.err.find("check the node"), std::string::npos) << r.err;
}

// The status door's settings must name the bridge's folder for its copy
// of the caller record: the hint says so, not how to map another drive.
TEST_F(DropFileProgramTest, SettingsThatNameAnotherDropFolderAreToldOfZ) {
    bbs.settingsLines[0] = "C:\\BBS\\NODE1";
    bbs.writeFiles();
    auto drop = hostFile("DOOR32.SYS", joined(door32("0", "-1"), "\r\n"));
    bbs.env.erase("DOOR_DRIVE_C");
    auto r = bbs.run({"--drop-file", drop.string(), "2"});
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(r.err.find("zal-status-door: node 2: C:\\BBS\\NODE1\\KVDOOR.2: with --drop-file the door's caller record "
                         "is in Z:, so line 1 of ZAL-STAT.INI must be Z:\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("DOOR_DRIVE_C"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("end: missing file: File Not Found C:\\BBS\\NODE1\\KVDOOR.2,"), std::string::npos)
        << r.err;
}

struct RefusalCase {
    const char* name;
    const char* file;
    std::string text;  // empty: no such file
    std::vector<std::string> options, after;  // before the node, after it
    int exitCode;
    std::string message;  // "@" stands for the drop file's full path
    std::string refused;  // how the end line names it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedDropFile : public DropFileProgramTest, public testing::WithParamInterface<RefusalCase> {};

// Every refusal of the bridge: its exit code, the message and the end line
// on stderr, each after the program and the node, and nothing run.
TEST_P(RefusedDropFile, EndsWithItsExitCodeBeforeAnythingRuns) {
    bbs.writeFiles();
    auto path = bbs.node / GetParam().file;
    if (!GetParam().text.empty()) writeWhole(path, GetParam().text);
    std::vector<std::string> args = {"--drop-file", path.string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back("1");
    args.insert(args.end(), GetParam().after.begin(), GetParam().after.end());
    auto r = bbs.run(args);
    auto message = GetParam().message;
    if (auto at = message.find('@'); at != std::string::npos) message.replace(at, 1, path.string());
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_EQ(r.err, "zal-status-door: node 1: " + message + "\nzal-status-door: node 1: end: refused: " +
                         GetParam().refused + ", no caller record, 0 minutes used\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.screen, "") << "the door never ran";
    EXPECT_TRUE(privateFolderGone());
}

std::string cutDoorSys() {
    auto l = doorSys("COM1:");
    l.resize(20);
    return joined(l, "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedDropFile,
    testing::Values(
        RefusalCase{"Missing", "DOOR32.SYS", "", {}, {}, 66, "cannot read @: No such file or directory",
                    "no drop file"},
        RefusalCase{"CutShort", "DOOR.SYS", cutDoorSys(), {}, {}, 65,
                    "@: line 28: expected the files uploaded, but the file ends after line 20", "bad drop file"},
        RefusalCase{"NoneOfTheFormats", "drop.txt", "hello\n", {}, {}, 65,
                    "@: line 1: expected a DOOR32.SYS comm type (0, 1 or 2) or a DOOR.SYS COM port (COM1:), or on "
                    "line 4 a DORINFO1.DEF COM port (COM1): this is none of the three",
                    "bad drop file"},
        RefusalCase{"SerialHandleNotOpen", "DOOR32.SYS", joined(door32("1", "9"), "\r\n"), {}, {}, 69,
                    "@: line 2: expected the descriptor of the caller's serial line, and 9 is not open",
                    "line or socket unavailable"},
        RefusalCase{"SocketHandleNotOpen", "DOOR32.SYS", joined(door32("2", "9"), "\r\n"), {}, {}, 69,
                    "@: line 2: the caller's socket 9 is not open in the door (the BBS must let the door inherit it)",
                    "line or socket unavailable"},
        RefusalCase{"CaptureFolderMissing", "DOOR32.SYS", joined(door32("0", "-1"), "\r\n"),
                    {"--capture-dir", "/nonexistent/cap"}, {}, 64,
                    "--capture-dir /nonexistent/cap: No such file or directory", "bad host option"},
        RefusalCase{"UnknownOption", "DOOR32.SYS", joined(door32("0", "-1"), "\r\n"), {"--fast"}, {}, 64,
                    "unknown option --fast (--drop-file PATH, --telnet, --raw, --charset=utf8, --capture-dir DIR)",
                    "bad host option"},
        RefusalCase{"OptionAfterTheNode", "DOOR32.SYS", joined(door32("0", "-1"), "\r\n"), {}, {"--raw"}, 64,
                    "--raw after the node number 1: host options go before the node (zal-status-door [HOST "
                    "OPTIONS] NODE)",
                    "bad host option"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
