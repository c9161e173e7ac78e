#include "drop_files/drop_file_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using drop_files::CommKind;
using drop_files::DropFileCaller;
using drop_files::DropFileProblem;
using drop_files::DropFormat;

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

std::vector<std::string> door32() {
    return {"2", "7", "38400", "Some BBS 1.0", "12", "John Smith", "Dark Phoenix", "110", "45", "1", "3"};
}

// The 52 lines of a full DOOR.SYS; the short form is its first 31.
std::vector<std::string> doorSys() {
    std::vector<std::string> l(52, "");
    auto set = [&](int n, const char* v) { l[static_cast<std::size_t>(n - 1)] = v; };
    set(1, "COM2:"), set(2, "19200"), set(3, "8"), set(4, "5"), set(5, "115200"), set(6, "Y"), set(7, "N");
    set(8, "Y"), set(9, "N"), set(10, "JOHN SMITH"), set(11, "Rotterdam, NL"), set(12, "555-1234");
    set(13, "555-4321"), set(14, "SECRET"), set(15, "90"), set(16, "1287"), set(17, "03/06/94"), set(18, "2712");
    set(19, "45"), set(20, "GR"), set(21, "24"), set(22, "N"), set(23, "1,2"), set(24, "1"), set(25, "12/31/99");
    set(26, "42"), set(27, "Z"), set(28, "342"), set(29, "1204"), set(30, "1024"), set(31, "5120");
    set(32, "01/01/70"), set(33, "C:\\BBS"), set(34, "C:\\BBS\\GEN"), set(35, "The Sysop"), set(36, "Dark Phoenix");
    set(37, "00:00"), set(38, "Y"), set(39, "Y"), set(40, "Y"), set(41, "7"), set(42, "0"), set(43, "03/06/94");
    set(44, "12:00"), set(45, "11:00"), set(46, "99"), set(47, "3"), set(48, "47083"), set(49, "147686");
    set(50, "Hello"), set(51, "7"), set(52, "815");
    return l;
}

std::vector<std::string> dorinfo() {
    return {"Some BBS", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", " 0", "JOHN", "SMITH", "Rotterdam, NL", "1",
            "110", "45", "-1"};
}

DropFileCaller read(const std::string& name, const std::string& text) {
    DropFileProblem p;
    auto c = drop_files::readDropFile(name, text, p);
    EXPECT_TRUE(c.has_value()) << "line " << p.line << ": " << p.message;
    return c.value_or(DropFileCaller{});
}

// BBSes end their lines either way and pad some values with blanks.
struct Ending {
    const char* name;
    std::string end, pad;
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class LineEnds : public testing::TestWithParam<Ending> {};

TEST_P(LineEnds, Door32CarriesTheLineAndTheCaller) {
    auto lines = door32();
    for (auto& l : lines) l += GetParam().pad;
    auto c = read("DOOR32.SYS", joined(lines, GetParam().end));
    EXPECT_EQ(c.format, DropFormat::door32);
    EXPECT_EQ(c.comm, CommKind::telnet);
    EXPECT_EQ(c.handle, 7);
    EXPECT_EQ(c.baudRate, 38400);
    EXPECT_EQ(c.name, "Dark Phoenix");
    EXPECT_EQ(c.securityLevel, 110);
    EXPECT_EQ(c.timeLeft, 45 * 60);
    EXPECT_TRUE(c.ansi);
    EXPECT_EQ(c.node, 3);
}

TEST_P(LineEnds, FullDoorSysCarriesEveryFieldTheDoorShows) {
    auto lines = doorSys();
    for (auto& l : lines) l += GetParam().pad;
    auto c = read("door.sys", joined(lines, GetParam().end));
    EXPECT_EQ(c.format, DropFormat::doorSys);
    EXPECT_EQ(c.comm, CommKind::serial);
    EXPECT_EQ(c.comPort, 2);
    EXPECT_EQ(c.baudRate, 19200);
    EXPECT_EQ(c.node, 5);
    EXPECT_TRUE(c.sysopAvailable) << "the page bell";
    EXPECT_EQ(c.name, "Dark Phoenix") << "the alias before the real name";
    EXPECT_EQ(c.location, "Rotterdam, NL");
    EXPECT_EQ(c.securityLevel, 90);
    EXPECT_EQ(c.callsTotal, 1287);
    EXPECT_EQ(c.lastCall, "03/06/94");
    EXPECT_EQ(c.timeLeft, 2712) << "line 18 in seconds";
    EXPECT_TRUE(c.ansi);
    EXPECT_EQ(c.conferences, "1,2") << "line 23";
    EXPECT_EQ(c.filesUploaded, 342);
    EXPECT_EQ(c.filesDownloaded, 1204);
    EXPECT_EQ(c.bytesDownloadedToday, 1024 * 1024);
    EXPECT_EQ(c.bytesLeft, (5120 - 1024) * 1024);
    EXPECT_EQ(c.bytesUploaded, 47083.0 * 1024);
    EXPECT_EQ(c.bytesDownloaded, 147686.0 * 1024);
    EXPECT_EQ(c.messagesLeft, 815);
}

TEST_P(LineEnds, ShortDoorSysEndsAtLine31) {
    auto lines = doorSys();
    lines.resize(31);
    for (auto& l : lines) l += GetParam().pad;
    auto c = read("DOOR.SYS", joined(lines, GetParam().end) + GetParam().end);
    EXPECT_EQ(c.name, "JOHN SMITH");
    EXPECT_EQ(c.bytesLeft, 4096 * 1024);
    EXPECT_EQ(c.bytesUploaded, 0);
    EXPECT_EQ(c.messagesLeft, 0);
}

TEST_P(LineEnds, DorinfoCarriesTheCallerByFirstAndLastName) {
    auto lines = dorinfo();
    for (auto& l : lines) l += GetParam().pad;
    auto c = read("DORINFO1.DEF", joined(lines, GetParam().end));
    EXPECT_EQ(c.format, DropFormat::dorinfo);
    EXPECT_EQ(c.comm, CommKind::serial);
    EXPECT_EQ(c.comPort, 1);
    EXPECT_EQ(c.baudRate, 38400);
    EXPECT_EQ(c.name, "JOHN SMITH");
    EXPECT_EQ(c.location, "Rotterdam, NL");
    EXPECT_TRUE(c.ansi);
    EXPECT_EQ(c.securityLevel, 110);
    EXPECT_EQ(c.timeLeft, 45 * 60);
    EXPECT_EQ(c.node, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LineEnds,
                         testing::Values(Ending{"CrLf", "\r\n", ""}, Ending{"Lf", "\n", ""},
                                         Ending{"CrLfTrailingBlanks", "\r\n", "  "}, Ending{"LfTrailingTab", "\n", " \t"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DropFileFormat, AliasAbsentMeansTheRealName) {
    auto lines = door32();
    lines[6] = "";
    EXPECT_EQ(read("door32.sys", joined(lines, "\r\n")).name, "John Smith");
}

TEST(DropFileFormat, LocalSessions) {
    auto d32 = door32();
    d32[0] = "0";
    EXPECT_EQ(read("DOOR32.SYS", joined(d32, "\n")).comm, CommKind::local);
    auto ds = doorSys();
    ds[0] = "COM0:";
    EXPECT_EQ(read("DOOR.SYS", joined(ds, "\n")).comm, CommKind::local);
    auto di = dorinfo();
    di[4] = "0 BAUD,N,8,1";
    EXPECT_EQ(read("DORINFO1.DEF", joined(di, "\n")).comm, CommKind::local);
}

TEST(DropFileFormat, PlainTextCallers) {
    auto d32 = door32();
    d32[9] = "0";
    EXPECT_FALSE(read("DOOR32.SYS", joined(d32, "\n")).ansi);
    auto ds = doorSys();
    ds[19] = "NG";
    EXPECT_FALSE(read("DOOR.SYS", joined(ds, "\n")).ansi);
    auto di = dorinfo();
    di[9] = "0";
    EXPECT_FALSE(read("DORINFO1.DEF", joined(di, "\n")).ansi);
}

TEST(DropFileFormat, KnownByContentUnderAnyName) {
    EXPECT_EQ(read("drop.txt", joined(door32(), "\n")).format, DropFormat::door32);
    EXPECT_EQ(read("drop.txt", joined(doorSys(), "\n")).format, DropFormat::doorSys);
    EXPECT_EQ(read("drop.txt", joined(dorinfo(), "\n")).format, DropFormat::dorinfo);
}

TEST(DropFileFormat, NamesInAnyCase) {
    EXPECT_EQ(drop_files::formatByName("/bbs/node1/Door32.Sys"), DropFormat::door32);
    EXPECT_EQ(drop_files::formatByName("DOOR.SYS"), DropFormat::doorSys);
    EXPECT_EQ(drop_files::formatByName("dorinfo1.def"), DropFormat::dorinfo);
    EXPECT_EQ(drop_files::formatByName("DORINFO7.DEF"), DropFormat::dorinfo);
    EXPECT_EQ(drop_files::formatByName("DORINFO.DEF"), std::nullopt);
    EXPECT_EQ(drop_files::formatByName("door.sys.bak"), std::nullopt);
    EXPECT_EQ(drop_files::formatByName("door.sys/x"), std::nullopt);
}

TEST(DropFileFormat, Utf8NamesBecomeCodePage437) {
    auto lines = door32();
    lines[6] = "J\xC3\xBCrgen \xE2\x82\xAC";
    EXPECT_EQ(read("DOOR32.SYS", joined(lines, "\n")).name, "J\x81rgen ?");
    lines[6] = "J\x81rgen";  // already code page 437
    EXPECT_EQ(read("DOOR32.SYS", joined(lines, "\n")).name, "J\x81rgen");
}

struct Refusal {
    const char* name;
    std::string file, text;
    int line;
    std::string message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, NamesTheLineAndWhatWasExpected) {
    DropFileProblem p;
    EXPECT_FALSE(drop_files::readDropFile(GetParam().file, GetParam().text, p).has_value());
    EXPECT_EQ(p.line, GetParam().line);
    EXPECT_EQ(p.message, GetParam().message);
}

std::string cut(std::vector<std::string> lines, std::size_t n) {
    lines.resize(n);
    return joined(lines, "\r\n");
}
std::string with(std::vector<std::string> lines, std::size_t n, const std::string& value) {
    lines[n - 1] = value;
    return joined(lines, "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    testing::Values(
        Refusal{"EmptyDoor32", "DOOR32.SYS", "", 1, "expected the comm type (0 local, 1 serial, 2 telnet), but the file is empty"},
        Refusal{"Door32CutShort", "DOOR32.SYS", cut(door32(), 9), 10,
                "expected the emulation (0 ASCII, 1 and up ANSI), but the file ends after line 9"},
        Refusal{"Door32CommType", "DOOR32.SYS", with(door32(), 1, "telnet"), 1,
                "expected the comm type (0 local, 1 serial, 2 telnet), found 'telnet'"},
        Refusal{"DoorSysCutShort", "DOOR.SYS", cut(doorSys(), 20), 28,
                "expected the files uploaded, but the file ends after line 20"},
        Refusal{"DoorSysBetweenShortAndFull", "DOOR.SYS", cut(doorSys(), 40), 48,
                "expected the K uploaded, but the file ends after line 40"},
        Refusal{"DoorSysSecurityLevel", "DOOR.SYS", with(doorSys(), 15, "high"), 15,
                "expected the security level, found 'high'"},
        Refusal{"DoorSysNumberBeyondAnyLimit", "DOOR.SYS", with(doorSys(), 30, std::string(45, '9')), 30,
                "expected today's downloads in K, found '" + std::string(40, '9') + "...'"},
        Refusal{"DoorSysGraphics", "DOOR.SYS", with(doorSys(), 20, "XX"), 20,
                "expected the graphics mode (GR, NG, 7E or RIP), found 'XX'"},
        Refusal{"DoorSysPort", "DOOR.SYS", with(doorSys(), 1, "COM9:"), 1,
                "expected the COM port (COM0: for a local caller, COM1: to COM8:), found 'COM9:'"},
        Refusal{"DorinfoSpeed", "DORINFO1.DEF", with(dorinfo(), 5, "fast"), 5,
                "expected the line speed, as 38400 BAUD,N,8,1 (0 for a local caller), found 'fast'"},
        Refusal{"DoorSysNamedDoor32", "DOOR32.SYS", joined(doorSys(), "\r\n"), 1,
                "expected the comm type (0 local, 1 serial, 2 telnet), found 'COM2:'; the file looks like a "
                "DOOR.SYS: have the BBS write DOOR32.SYS for this door, or give --drop-file the DOOR.SYS it writes"},
        Refusal{"Door32NamedDoorSys", "door.sys", joined(door32(), "\r\n"), 1,
                "expected the COM port (COM0: for a local caller, COM1: to COM8:), found '2'; the file looks like "
                "a DOOR32.SYS: have the BBS write DOOR.SYS for this door, or give --drop-file the DOOR32.SYS it "
                "writes"},
        Refusal{"NoneOfThem", "drop.txt", "hello\r\nworld\r\n", 1,
                "expected a DOOR32.SYS comm type (0, 1 or 2) or a DOOR.SYS COM port (COM1:), or on line 4 a "
                "DORINFO1.DEF COM port (COM1): this is none of the three"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DoorSysWriteBack, TimeLeftReplacesLines18And19InTheHostsLineEnds) {
    for (std::string end : {"\r\n", "\n"}) {
        auto lines = doorSys();
        lines[17] = "2712  ";
        auto text = joined(lines, end) + "\x1A";
        auto back = drop_files::doorSysWithTimeLeft(text, 1500);
        lines[17] = "1500";
        lines[18] = "25";
        EXPECT_EQ(back, joined(lines, end) + "\x1A");
    }
}

TEST(DoorSysWriteBack, OverdrawnTimeStaysNegative) {
    auto back = drop_files::doorSysWithTimeLeft(joined(doorSys(), "\n"), -90);
    auto lines = doorSys();
    lines[17] = "-90";
    lines[18] = "-1";
    EXPECT_EQ(back, joined(lines, "\n"));
}

}  // namespace
