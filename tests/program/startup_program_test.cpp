// The built door as a BBS runs it: start-up failures, the rewritten drop
// file and the capture file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::SampleBbs;

// Runs the door through failing starts, a local session, sessions with capture and sessions on
// shortened files, then looks at what each left behind: exit code, screen, caller record or
// capture file. The fixture writes a full set of files before each test; a test that changes a
// field or setting afterwards has to call writeFiles again, because the door reads the files and
// not the object in memory. The failing starts are a table: each case spoils one thing in its
// arrange step and lists the screen rows that must follow.
const std::string block = "\xE2\x96\xA0";  // byte 0xFE of the screen, as UTF-8
const std::string banner = "ZAL Door Kit v1.0 BETA - door kit for multi-node BBS hosts, one door a node";
const std::string rule(75, '-');

// A final newline adds no empty row: "a\nb\n" gives two rows, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class StartupProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override { bbs.writeFiles(); }
};

// Every start-up failure: its message on the local screen only (after the
// banner and the rule, but for the port's line, which stands where the
// cursor was), exit code 10, and the caller record as it was.
struct StartupMessage {
    std::string name;
    std::vector<std::string> args;
    // Called after SetUp has written the files. A case that changes only the environment can stop
    // there; one that changes a setting or a user field must write the files again itself.
    std::function<void(SampleBbs&)> arrange;
    std::vector<std::string> message;
    bool banner = true;
};

void PrintTo(const StartupMessage& c, std::ostream* os) { *os << c.name; }

std::vector<StartupMessage> startupMessages() {
    const std::vector<std::string> noSystem = {
        block + " You Must have enviroment SYSTEM set to point to your bbs path!",
        block + " Example: SET SYSTEM=C:\\BBS\\"};
    std::vector<StartupMessage> cases = {
        {"NoArgument", {}, [](SampleBbs&) {}, {"Usage  : DOORNAME <Node Number>"}},
        {"SystemUnset", {"1"}, [](SampleBbs& b) { b.env.erase("SYSTEM"); }, noSystem},
        {"SystemEmpty", {"1"}, [](SampleBbs& b) { b.env["SYSTEM"] = ""; }, noSystem},
        {"ConfigMissingShowsTheUpperCasedPath", {"2"}, [](SampleBbs& b) { b.env["SYSTEM"] = "c:\\bbs"; },
         {block + " File Not Found: C:\\BBS\\CONFIG.2"}},
        {"DropFileMissingShowsTheUpperCasedFolder", {"1"},
         [](SampleBbs& b) {
             b.setConfig("doorFilesPath", "c:\\bbs\\node9");
             b.writeFiles();
         },
         {block + " File Not Found: C:\\BBS\\NODE9\\KVDOOR.1"}},
        {"PortCannotBeOpened", {"1"},
         [](SampleBbs& b) {
             // With localMode at 0 the door goes on to open a port, which is the step that fails
             // here.
             b.setUser("localMode", "0");
             b.writeFiles();
         },
         {block + " Failed to open port: 8906"}, false},
    };
    // The second text only completes the test's name, which cannot hold a "-". "12abc" shows that
    // leading digits are not enough, and "" is an argument that is present but empty, unlike
    // NoArgument, which gets the usage line instead.
    const std::pair<const char*, const char*> invalid[] = {
        {"0", "Zero"}, {"256", "256"}, {"-1", "MinusOne"}, {"12abc", "TrailingLetters"}, {"abc", "Letters"}, {"", "Empty"}};
    for (auto [arg, name] : invalid)
        cases.push_back({std::string("InvalidNode") + name, {arg}, [](SampleBbs&) {}, {block + " Invalid Node Number!"}});
    return cases;
}

class StartupMessages : public StartupProgramTest, public testing::WithParamInterface<StartupMessage> {};

TEST_P(StartupMessages, ShownLocallyAndNothingWritten) {
    auto c = GetParam();
    c.arrange(bbs);
    // Copied after arrange, which may itself have changed the record.
    auto before = bbs.user;
    auto r = bbs.run(c.args);
    EXPECT_EQ(r.exitCode, 10);
    auto rows = lines(r.screen);
    std::vector<std::string> expected;
    if (c.banner) expected = {banner, rule};
    expected.insert(expected.end(), c.message.begin(), c.message.end());
    // Must stop the test when rows are missing, since the range built below would otherwise run
    // past the end. Rows after the expected ones are not compared.
    ASSERT_GE(rows.size(), expected.size()) << r.screen;
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(bbs.callerRecord(), before);
}

INSTANTIATE_TEST_SUITE_P(, StartupMessages, testing::ValuesIn(startupMessages()), [](auto& i) { return i.param.name; });

TEST_F(StartupProgramTest, LocalSessionRewritesOnlyTheTimeLeft) {
    // The fixed seed gives the same bytes in every run. Mixed values rather than zeros let the
    // comparison catch a byte that the door clears.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < bbs.user.size(); ++i) bbs.user[i] = static_cast<std::uint8_t>(random());
    // Texts the status screen shows stay printable: a control-A would pause it.
    for (auto field : {"callerHandle", "location", "conferenceAccess", "lastCall", "terminalMode"})
        bbs.setUser(field, "x");
    // The named fields are set after the random fill, which would otherwise overwrite them.
    bbs.setUser("localMode", "1");
    bbs.setUser("captureOn", "0");
    bbs.setUser("statusLineOn", "0");
    bbs.setUser("timeLeft", "600");
    // A flag of 7 has to come back as 7, so turning it into 0 or 1 would show as a changed byte.
    bbs.setUser("flagS", "7");
    bbs.writeFiles();
    auto before = bbs.user;
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto after = bbs.callerRecord();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i < 368 || i > 371) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    // Low byte first: 600 is stored as 88 and 2, and 88 + 2 * 256 = 600. One minute less is
    // allowed for the time the run takes.
    auto timeLeft = after[368] | after[369] << 8;
    EXPECT_GE(timeLeft, 599);
    EXPECT_LE(timeLeft, 600);
}

TEST_F(StartupProgramTest, CaptureFileIsCreatedOrAppendedTo) {
    bbs.setUser("captureOn", "1");
    bbs.writeFiles();
    ASSERT_EQ(bbs.run().exitCode, 0);
    auto first = bbs.captureText();
    EXPECT_NE(first.find("ZAL-STATUS-DOOR"), std::string::npos);
    ASSERT_EQ(bbs.run().exitCode, 0);
    // The second run must keep the first text and add its own directly behind it.
    EXPECT_EQ(bbs.captureText(), first + first);
}

TEST_F(StartupProgramTest, ShortRecordsEndInTheRuntimeErrorAndLeaveTheDropFile) {
    bbs.user.resize(1000);
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find("Runtime error 100 at "), std::string::npos);
    EXPECT_EQ(bbs.callerRecord().size(), 1000u);

    // The record gets its length back, with zeros in the 453 bytes that were cut, so that this
    // time the shortened configuration is what stops the door.
    bbs.user.resize(1453);
    bbs.config.resize(9999);
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().exitCode, 100);
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

}  // namespace
