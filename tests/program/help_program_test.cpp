// What every program says about itself: --help (the usage, on standard
// output) and --version (the same version as the manual page's footer).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using testing_support::shell;

struct Program {
    const char* name;
    const char* binary;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class HelpProgramTest : public testing::TestWithParam<Program> {};

TEST_P(HelpProgramTest, HelpAndVersion) {
    std::string binary = GetParam().binary, name = GetParam().name;
    // Not even a bad setting stops them: nothing runs.
    auto help = shell("cd /tmp && DOOR_LOG=bad '" + binary + "' --help 2>/dev/null; echo \"exit $?\"");
    EXPECT_EQ(help.rfind("usage: " + name + " ", 0), 0u) << help;
    EXPECT_EQ(help.substr(help.size() - 7), "exit 0\n") << help;
    EXPECT_EQ(shell("'" + binary + "' --help 2>&1 >/dev/null"), "") << "nothing on stderr";
    EXPECT_EQ(shell("cd /tmp && DOOR_LOG=bad '" + binary + "' --version 2>&1; echo \"exit $?\""),
              name + " " + DOOR_VERSION + "\nexit 0\n");
    auto page = testing_support::readWhole(std::string(TESTS_DIR) + "/../man/" + name + ".1");
    auto footer = page.substr(0, page.find('\n'));
    EXPECT_NE(footer.find("\"zal-status-door " + std::string(DOOR_VERSION) + "\""), std::string::npos) << footer;
}

INSTANTIATE_TEST_SUITE_P(All, HelpProgramTest,
                         testing::Values(Program{"zal-status-door", DOOR_BINARY}, Program{"door-view", DOOR_VIEW},
                                         Program{"door-web", DOOR_WEB}, Program{"doorrec", DOORREC}),
                         [](const auto& p) {
                             std::string n = p.param.name;
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
