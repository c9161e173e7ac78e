// The built door as a host runs it: start-up failures, the rewritten drop
// file and the capture file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::SampleBbs;

const std::string block = "\xE2\x96\xA0";  // byte 0xFE of the screen, as UTF-8
const std::string banner = "ZAL Door Kit v1.0 BETA - door kit for multi-node BBS hosts, one door a node";
const std::string rule(75, '-');

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

void expectFatalScreen(const RunResult& r, const std::vector<std::string>& message) {
    EXPECT_EQ(r.exitCode, 0);
    auto rows = lines(r.screen);
    ASSERT_GE(rows.size(), 2 + message.size());
    EXPECT_EQ(rows[0], banner);
    EXPECT_EQ(rows[1], rule);
    for (std::size_t i = 0; i < message.size(); ++i) EXPECT_EQ(rows[2 + i], message[i]);
}

class StartupProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    void SetUp() override { bbs.writeFiles(); }
    void expectDropFileUntouched() { EXPECT_EQ(bbs.dropFile(), bbs.user); }
};

TEST_F(StartupProgramTest, NoArgumentShowsTheUsageLine) {
    expectFatalScreen(bbs.run({}), {"Usage  : DOORNAME <Node Number>"});
    expectDropFileUntouched();
}

TEST_F(StartupProgramTest, NodeNumbersOutsideOneTo255AreInvalid) {
    for (auto arg : {"0", "256", "-1", "12abc", "abc", ""}) {
        SCOPED_TRACE(arg);
        expectFatalScreen(bbs.run({arg}), {block + " Invalid Node Number!"});
    }
    expectDropFileUntouched();
}

TEST_F(StartupProgramTest, MissingSystemVariable) {
    const std::vector<std::string> message = {
        block + " You Must have enviroment SYSTEM set to point to your bbs path!",
        block + " Example: SET SYSTEM=C:\\BBS\\"};
    bbs.env.erase("SYSTEM");
    expectFatalScreen(bbs.run(), message);
    bbs.env["SYSTEM"] = "";
    expectFatalScreen(bbs.run(), message);
    expectDropFileUntouched();
}

TEST_F(StartupProgramTest, MissingConfigShowsTheUpperCasedPath) {
    bbs.env["SYSTEM"] = "c:\\bbs";
    expectFatalScreen(bbs.run({"2"}), {block + " File Not Found: C:\\BBS\\CONFIG.2"});
    expectDropFileUntouched();
}

TEST_F(StartupProgramTest, MissingDropFileShowsTheUpperCasedFolder) {
    bbs.setConfig("doorFilesPath", "c:\\bbs\\node9");
    bbs.writeFiles();
    expectFatalScreen(bbs.run(), {block + " File Not Found: C:\\BBS\\NODE9\\KVDOOR.1"});
}

TEST_F(StartupProgramTest, LocalSessionRewritesOnlyTheTimeLeft) {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < bbs.user.size(); ++i) bbs.user[i] = static_cast<std::uint8_t>(random());
    // Texts the status screen shows stay printable: a control-A would pause it.
    for (auto field : {"callerHandle", "location", "conferenceAccess", "lastCall", "terminalMode"})
        bbs.setUser(field, "x");
    bbs.setUser("localMode", "1");
    bbs.setUser("captureOn", "0");
    bbs.setUser("statusLineOn", "0");
    bbs.setUser("timeLeft", "600");
    bbs.setUser("flagS", "7");
    bbs.writeFiles();
    auto before = bbs.user;
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto after = bbs.dropFile();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i < 368 || i > 371) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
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
    EXPECT_EQ(bbs.captureText(), first + first);
}

TEST_F(StartupProgramTest, ShortRecordsEndInTheRuntimeErrorAndLeaveTheDropFile) {
    bbs.user.resize(1000);
    bbs.writeFiles();
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.err.find("Runtime error 100 at "), std::string::npos);
    EXPECT_EQ(bbs.dropFile().size(), 1000u);

    bbs.user.resize(1453);
    bbs.config.resize(9999);
    bbs.writeFiles();
    EXPECT_EQ(bbs.run().exitCode, 100);
    EXPECT_EQ(bbs.dropFile(), bbs.user);
}

}  // namespace
