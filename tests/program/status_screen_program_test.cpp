// The statistics screen as the built door draws it for a local caller: the
// capture file byte for byte, and the screen a caller's terminal shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <functional>
#include <sstream>

#include "tests/support/sample_bbs.h"

namespace {

using testing_support::SampleBbs;

// The settings' colours are dim foregrounds on black, so every colour prefix
// ("@X0F" and the code) leaves the same three sequences.
const std::string F = "\x1b[0;1m\x1b[0m\x1b[34m", L = "\x1b[0;1m\x1b[0m\x1b[36m", T = "\x1b[0;1m\x1b[0m\x1b[32m",
                  N = "\x1b[0;1m\x1b[0m\x1b[33m";

// A cell's label and the bytes of its value, colour included.
struct ExpectedCell {
    std::string label, value;
};

std::string row(const std::vector<ExpectedCell>& cells) {
    std::string s = F + "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) s += F + " | ";
        s += L + cells[i].label + F + ": " + cells[i].value;
    }
    return s + F + " |\r\n";
}

std::string rule(const std::string& r) { return F + r + "\r\n"; }

std::string pad(const std::string& s, std::size_t w) { return (s + std::string(w, ' ')).substr(0, w); }

struct Clock {
    std::string time, date;
};
Clock clockNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char a[16], b[16];
    std::strftime(a, sizeof a, "%H:%M", &tm);
    std::strftime(b, sizeof b, "%m-%d-%Y", &tm);
    return {a, b};
}

struct Expected {
    std::string sysop, handle = "ABCDEFGHIJKLMNOPQRSTUVWX", access, ratio, lastCall;
    // The bytes of a numeric value in the number colour.
    std::function<std::string(const std::string&)> number = [](const std::string& v) { return N + v; };
};

std::string expectedScreen(const Clock& c, const Expected& e) {
    auto n = e.number;
    auto t = [](const std::string& v) { return T + v; };
    std::string s = "\x1b[2J\x1b[H\r\n";
    s += "\x1b[0;34;47m\x1b[30m ZAL-STATUS-DOOR V1.0 BETA" + std::string(53, ' ') + "\x1b[0m\x1b[37m\r\n";
    s += rule("+----------+-------------+------------------+------------------+--------------+");
    s += row({{"NODE", n("7 ")}, {"TiME", n(c.time)}, {"DATE", n(c.date)}, {"SYSOP AVAiL", n(e.sysop)},
              {"BAUD", n("2400  ")}});
    s += rule("+----------+-------------+---------+--------+------------------+--------------+");
    s += row({{"HANDLE", t(e.handle)}, {"LOCATiON", t(pad("Springfield", 30))}});
    s += rule("+-------------------------+--------+-------+-------------+--------------------+");
    s += row({{"ACCESS", t(pad(e.access, 15))}, {"SEC LEVEL", n("20 ")}, {"RATiO", n(e.ratio)},
              {"CALLS TOTAL", n("5    ")}});
    s += rule("+-------------------------+----------------+-------+-----+--------------------+");
    s += row({{"TiME TOTAL", n(pad("1000", 11))}, {"TiME LEFT", n(pad("-30", 11))},
              {"TiME LiMiT", n(pad("60", 12))}});
    s += rule("+---------------------+---+---------------------+--+--------------------------+");
    s += row({{"LAST CALL", n(e.lastCall)}, {"BYTES LEFT", n(pad("0", 11))}, {"BYTES DN TODAY", n(pad("0", 11))}});
    s += rule("+---------------+-----+-------------+-----------+------------+----------------+");
    s += row({{"CPS UP", n("1    ")}, {"FiLES UP", n(pad("2", 7))}, {"BYTES UP", n(pad("2", 12))},
              {"MSG POST", n("3   ")}});
    s += rule("+---------------+-------------------+------------------------+----------------+");
    s += row({{"CPS DN", n("4    ")}, {"FiLES DN", n(pad("5", 7))}, {"BYTES DN", n(pad("4", 12))},
              {"MSG RECE", n("6   ")}});
    s += rule("+---------------+-------------------+------------------------+----------------+");
    s += row({{"A WORD OF WiSDOM", t(pad("Wisdom for all.", 50) + std::string(7, ' '))}});
    s += rule("+-----------------------------------------------------------------------------+");
    s += "\x1b[0;34;47m\x1b[30m" + std::string(48, ' ') + "status door by the ZAL team    " + "\x1b[0m\x1b[37m\r\n";
    return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

class StatusScreenProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override {
        bbs.settingsLines = {"C:\\BBS\\NODE1", "WISDOM.TXT", "@X01", "@X03", "@X02", "@X06",
                             "A", "New User", "B", "Member", "B", "Second B"};
        bbs.setUser("recordNode", "7");
        bbs.setUser("callerHandle", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
        bbs.setUser("location", "Springfield");
        bbs.setUser("conferenceAccess", "b");
        bbs.setUser("securityLevel", "20");
        bbs.setUser("ratioValue", "100");
        bbs.setUser("ratioMode", "0");
        bbs.setUser("callsTotal", "5");
        bbs.setUser("timeTotal", "1000");
        bbs.setUser("timeLeft", "-30");
        bbs.setUser("timeLimit", "60");
        bbs.setUser("lastCall", "12-31-1993");
        bbs.setUser("cpsUp", "1");
        bbs.setUser("filesUploaded", "2");
        bbs.setUser("bytesUploaded", "2.5");
        bbs.setUser("messagesPosted", "3");
        bbs.setUser("cpsDown", "4");
        bbs.setUser("filesDownloaded", "5");
        bbs.setUser("bytesDownloaded", "3.5");
        bbs.setUser("messagesReceived", "6");
        bbs.setUser("baudRate", "2400");
        bbs.setUser("captureOn", "1");
        bbs.setUser("localMode", "1");
    }

    // Runs the door and checks the capture against the expected screen for
    // the clock before or after the run; `mend` adjusts the expected bytes.
    void runAndCompare(const Expected& e, const std::function<void(std::string&)>& mend = {}) {
        bbs.writeFiles();
        auto before = clockNow();
        auto r = bbs.run();
        auto after = clockNow();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto capture = bbs.captureText();
        auto a = expectedScreen(before, e), b = expectedScreen(after, e);
        if (mend) mend(a), mend(b);
        EXPECT_TRUE(capture == a || capture == b) << "capture:\n" << capture << "\nexpected:\n" << a;
    }
};

TEST_F(StatusScreenProgramTest, CaptureHoldsTheScreenByteForByte) {
    // A lower-case access code matches the first equal code; ratio 100 keeps two digits.
    runAndCompare({.sysop = "No ", .access = "Member", .ratio = "1:10", .lastCall = "12-31-1993"});
}

TEST_F(StatusScreenProgramTest, RatioDisabledAndNoAccessMatch) {
    bbs.setUser("ratioMode", "4");
    bbs.setUser("conferenceAccess", "Z");
    bbs.setUser("sysopAvailable", "1");
    bbs.setUser("lastCall", "12-31-93");
    runAndCompare({.sysop = "Yes", .access = "", .ratio = "Dis ", .lastCall = "12-31-93"});
}

TEST_F(StatusScreenProgramTest, LowerCaseAccessCodesInTheSettingsAreUpperCasedToo) {
    bbs.settingsLines[6] = "a";
    bbs.settingsLines[8] = "b";
    bbs.setUser("conferenceAccess", "B");
    runAndCompare({.sysop = "No ", .access = "Member", .ratio = "1:10", .lastCall = "12-31-1993"});
}

// Each row is one text for the writer: a colour code that the settings
// leave open takes the value's first character as its digit, and the frame
// colour after it sends its background again.
TEST_F(StatusScreenProgramTest, AnOpenNumberColourReadsAcrossTheCell) {
    bbs.settingsLines[5] = "@X1";
    const std::string dim[10] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m",
                                 "\x1b[35m", "\x1b[33m", "\x1b[37m", "\x1b[1;30m", "\x1b[1;34m"};
    Expected e{.sysop = "No ", .access = "Member", .ratio = "1:10", .lastCall = "12-31-1993"};
    e.number = [&](const std::string& v) {
        // "@X0F" then "@X1" and the value's first character: blue background,
        // the digit's foreground, or none for a character that is no digit.
        std::string digit = v[0] >= '0' && v[0] <= '9' ? dim[v[0] - '0'] : "";
        return "\x1b[0;1m\x1b[0;34;44m" + digit + v.substr(1) + "\x1b[0m";
    };
    runAndCompare(e);
}

// A value that opens an "@" word closes it with the frame colour's "@": the
// word takes that "@", and the rest of the frame code shows as text.
TEST_F(StatusScreenProgramTest, AnOpenWordInAValueReadsAcrossTheCell) {
    bbs.setUser("callerHandle", "@hhhhhhhhhhhhhhhhhhhhhhhhhhhhh");
    bbs.setUser("lastCall", "@a");
    const std::string handle = "@" + std::string(23, 'H');
    runAndCompare({.sysop = "No ", .handle = handle, .access = "Member", .ratio = "1:10", .lastCall = "@A"},
                  [&](std::string& s) {
                      replaceAll(s, handle + F, handle + "@X0F\x1b[34m");
                      replaceAll(s, N + "@A" + F, N + "@A@X0F\x1b[34m");
                  });
}

// A last call longer than its field (the length byte is the BBS's) makes a
// row longer than one text: it goes out whole, read as the joined row.
TEST_F(StatusScreenProgramTest, ARowLongerThanOneTextGoesOutWhole) {
    struct Case {
        std::string stored, shown, frameAfter;
    };
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    const std::string longWord = "@" + std::string(254, 'a');
    const std::vector<Case> cases = {
        {words, words, F},
        // A word longer than a text is cut as the writer cuts it; the frame
        // colour's "@" that ends the word goes with it.
        {longWord, "@" + std::string(254, 'A'), "X0F\x1b[34m"},
    };
    for (auto& c : cases) {
        bbs.user[323] = static_cast<std::uint8_t>(c.stored.size());
        std::copy(c.stored.begin(), c.stored.end(), bbs.user.begin() + 324);
        bbs.writeFiles();
        ASSERT_EQ(bbs.run().exitCode, 0);
        auto expected = F + "| " + L + "LAST CALL" + F + ": " + N + c.shown + c.frameAfter + " | " + L + "BYTES LEFT" +
                        F + ": " + N + pad("0", 11) + F + " | " + L + "BYTES DN TODAY" + F + ": " + N + pad("0", 11) +
                        F + " |\r\n";
        EXPECT_NE(bbs.captureText().find(expected), std::string::npos) << c.stored.size();
    }
}

std::vector<std::string> render(const std::string& stream) {
    auto file = testing_support::TempFolder();
    auto in = file.path / "stream";
    testing_support::writeWhole(in, stream);
    std::string cmd = "/usr/bin/python3 " TESTS_DIR "/program/render_screen.py < " + in.string();
    std::vector<std::string> rows;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::string s = line;
            if (!s.empty() && s.back() == '\n') s.pop_back();
            rows.push_back(s);
        }
        pclose(p);
    }
    return rows;
}

std::vector<int> bars(const std::string& line, char mark) {
    std::vector<int> at;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == mark) at.push_back(static_cast<int>(i));
    return at;
}

TEST_F(StatusScreenProgramTest, BarsStandOverAndUnderThePlusesOnACallersTerminal) {
    bbs.setUser("lastCall", "12-31-93");
    bbs.writeFiles();
    ASSERT_EQ(bbs.run().exitCode, 0);
    auto rows = render(bbs.captureText());
    ASSERT_GE(rows.size(), 20u) << "python3-pyte renders the caller's screen";
    // Screen row = line - 1: line 1 clears and moves to the next row.
    const std::vector<std::pair<int, std::vector<int>>> expected = {
        {4, {0, 11, 25, 44, 63, 78}}, {6, {0, 35, 78}},          {8, {0, 26, 43, 57, 78}},
        {10, {0, 26, 51, 78}},        {12, {0, 22, 48, 78}},      {14, {0, 16, 36, 61, 78}},
        {16, {0, 16, 36, 61, 78}},    {18, {0, 78}}};
    for (auto& [line, columns] : expected) {
        EXPECT_EQ(bars(rows[line - 1], '|'), columns) << "line " << line << ": " << rows[line - 1];
        auto above = bars(rows[line - 2], '+'), below = bars(rows[line], '+');
        for (int c : columns) {
            EXPECT_NE(std::find(above.begin(), above.end(), c), above.end()) << "line " << line << " column " << c;
            EXPECT_NE(std::find(below.begin(), below.end(), c), below.end()) << "line " << line << " column " << c;
        }
    }
    EXPECT_EQ(rows[1].substr(0, 26), " ZAL-STATUS-DOOR V1.0 BETA");
    EXPECT_EQ(rows[19].substr(48, 27), "status door by the ZAL team");
}

// The pause code counts as a column of the wisdom cell, as every byte of a
// text does, but draws nothing: each one in the wisdom line moves the row's
// closing bar one column left of the frame's. Nobody answers this local
// session, so each pause ends at once.
TEST_F(StatusScreenProgramTest, APauseCodeInTheWisdomLineTakesAColumnOfItsCell) {
    bbs.setUser("lastCall", "12-31-93");
    bbs.setUser("timeLeft", "600");  // time left for the pause's poll
    bbs.env["DOOR_CONSOLE"] = "none";
    struct Case {
        std::string wisdom, shown;
        std::vector<int> bars;
    };
    const Case cases[] = {{"ABCDEFGH", "ABCDEFGH", {0, 78}},
                          {"ABCD\x01" "EFGH", "ABCDEFGH", {0, 77}},
                          {"A\x01" "B\x01" "C", "ABC", {0, 76}}};
    for (const auto& [wisdom, shown, columns] : cases) {
        bbs.wisdomLines = {"1", wisdom};
        bbs.writeFiles();
        std::filesystem::remove(bbs.capture / "KVCAP1.CAP");
        auto r = bbs.run();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto rows = render(bbs.captureText());
        ASSERT_GE(rows.size(), 20u);
        EXPECT_EQ(rows[17].substr(0, 20 + shown.size() + 1), "| A WORD OF WiSDOM: " + shown + " ");
        EXPECT_EQ(bars(rows[17], '|'), columns) << rows[17];
        EXPECT_EQ(bars(rows[18], '+'), (std::vector<int>{0, 78})) << "the frame stays";
    }
}

// The BBS's menu left the cursor on row 5 of a terminal whose clear does
// not move it (xterm and its kin): the screen is the one a caller sees
// whose terminal homes on a clear, the title bar just under the first row.
TEST_F(StatusScreenProgramTest, TheScreenStartsAtTheTopWhereverTheHostLeftTheCursor) {
    bbs.writeFiles();
    ASSERT_EQ(bbs.run().exitCode, 0);
    auto atHome = render(bbs.captureText());
    auto rows = render("Main menu\r\n\r\n\r\n\r\n> " + bbs.captureText());
    ASSERT_EQ(rows.size(), 25u) << "python3-pyte renders the caller's screen";
    EXPECT_EQ(rows[0], std::string(80, ' '));
    EXPECT_EQ(rows[1].substr(0, 26), " ZAL-STATUS-DOOR V1.0 BETA");
    EXPECT_EQ(rows, atHome);
}

TEST_F(StatusScreenProgramTest, MissingFilesShowTheirNameAndStillShutDown) {
    struct Case {
        std::function<void()> arrange;
        std::string shown;
    };
    const std::string block = "\xE2\x96\xA0";
    std::vector<Case> cases = {
        {[&] { std::filesystem::remove(bbs.door / "ZAL-STAT.INI"); }, "ZAL-STAT.INI"},
        {[&] { std::filesystem::remove(bbs.door / "WISDOM.TXT"); }, "WISDOM.TXT"},
        {[&] { bbs.settingsLines[0] = "c:\\bbs\\elsewhere"; bbs.writeFiles(); }, "c:\\bbs\\elsewhere\\KVDOOR.1"},
    };
    for (auto& c : cases) {
        bbs.setUser("timeLeft", "600");
        bbs.writeFiles();
        c.arrange();
        auto r = bbs.run();
        EXPECT_EQ(r.exitCode, 11) << "a file of the door's own is missing";
        EXPECT_NE(r.screen.find(block + " File Not Found: " + c.shown + "\n"), std::string::npos) << r.screen;
        auto drop = bbs.callerRecord();
        EXPECT_EQ(drop.size(), 1453u) << "shutdown wrote the caller record";
    }
}

TEST_F(StatusScreenProgramTest, StatusDoorReadsTheDropFileNamedAsTyped) {
    bbs.writeFiles();
    auto r = bbs.run({"01"});
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(r.screen.find("File Not Found: C:\\BBS\\NODE1\\KVDOOR.01"), std::string::npos);
    std::filesystem::copy_file(bbs.node / "KVDOOR.1", bbs.node / "KVDOOR.01");
    r = bbs.run({"01"});
    EXPECT_NE(r.screen.find("ZAL-STATUS-DOOR"), std::string::npos);
}

TEST_F(StatusScreenProgramTest, NonNumericWisdomCountEndsInTheRuntimeError) {
    bbs.wisdomLines = {"many", "one"};
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 106);
    EXPECT_NE(r.err.find("Runtime error 106 at "), std::string::npos);
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no shutdown";
}

}  // namespace
