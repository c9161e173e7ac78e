// DOOR_ variables the door does not know are refused before anything runs,
// as a malformed setting is: exit code 78 (EX_CONFIG) and the variable named.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using testing_support::SampleBbs;

// Runs the door with one unknown DOOR_ variable at a time and checks the exit code, the exact
// stderr text, an empty screen and an untouched caller record. Each table row supplies a name, a
// value and the message expected for it, and doubles as the test's name. A last test sets several
// known names together and expects a silent run that ends with 0.
struct UnknownVariable {
    std::string name, value, message;
};

void PrintTo(const UnknownVariable& c, std::ostream* os) { *os << c.name << "=" << c.value; }

class UnknownVariableTest : public testing::TestWithParam<UnknownVariable> {};

TEST_P(UnknownVariableTest, IsRefusedByName) {
    SampleBbs bbs;
    bbs.setUser("localMode", "0");
    // The record is edited in memory, so it has to be written out before run starts the door on
    // the files.
    bbs.writeFiles();
    // A line that would wait for its caller: the refusal comes first.
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(testing_support::freeLoopbackPort());
    bbs.env[GetParam().name] = GetParam().value;
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 78);
    EXPECT_EQ(r.err, "zal-status-door: node 1: " + GetParam().name + ": " + GetParam().message +
                         "\nzal-status-door: node 1: end: refused: bad DOOR_ setting, no caller record, 0 minutes "
                         "used\n");
    EXPECT_EQ(r.screen, "") << "nothing ran";
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

const std::string noPort = "no such port: the PC has COM1 to COM8";

// COM0 and COM9 lie just outside the range of 1 to 8, and COM10 begins with the known name
// DOOR_COM1, so matching a prefix would let it through. DOOR_COM shows that an empty value does
// not excuse an unknown name.
INSTANTIATE_TEST_SUITE_P(
    Names, UnknownVariableTest,
    testing::Values(UnknownVariable{"DOOR_COM9", "stdio", noPort}, UnknownVariable{"DOOR_COM0", "stdio", noPort},
                    UnknownVariable{"DOOR_COM10", "stdio", noPort}, UnknownVariable{"DOOR_COM", "", noPort},
                    UnknownVariable{"DOOR_CONSLE", "none", "not a setting of this door; did you mean DOOR_CONSOLE?"},
                    UnknownVariable{"DOOR_DRIVE_c", "/tmp",
                                    "a drive is one capital letter, DOOR_DRIVE_A to DOOR_DRIVE_Z"},
                    UnknownVariable{"DOOR_SPEED", "9600",
                                    "not a setting of this door (DOOR_COM1 to DOOR_COM8, DOOR_CONSOLE, DOOR_DRIVE_A to "
                                    "DOOR_DRIVE_Z, DOOR_LOG, DOOR_SCREEN_DUMP)"}),
    [](const auto& c) { return c.param.name; });

TEST(KnownVariableTest, EveryKnownNameIsTaken) {
    SampleBbs bbs;
    bbs.writeFiles();
    bbs.env["DOOR_DRIVE_A"] = bbs.root.path.string();
    bbs.env["DOOR_DRIVE_Z"] = bbs.root.path.string();
    bbs.env["DOOR_COM8"] = "fd:3";
    bbs.env["DOOR_LOG"] = "none";
    bbs.env["DOOR_SCREEN_DUMP"] = (bbs.root.path / "screen.txt").string();
    int sv[2];
    // DOOR_COM8=fd:3 needs an open descriptor, so one end of this pair goes to run.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto r = bbs.run({"1"}, sv[1], [](int) {});
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
