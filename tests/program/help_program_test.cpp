// What every program says about itself: --help (the usage, on standard
// output), --version (the same version as the manual page's footer), and
// its manual page as man shows it.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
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

// The words of a page's source (its text with the font and character
// escapes taken out), each run of letters and digits.
std::set<std::string> wordsOf(const std::string& text) {
    std::set<std::string> words;
    static const std::regex word("[A-Za-z0-9]+");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) words.insert(it->str());
    return words;
}

// Every word man shows stands in the source as it is: none runs into the
// next, as it does where a font macro's next argument is a word of its own
// (".BR \-\-version ; 1 when" shows "--version;1when").
TEST_P(HelpProgramTest, ManualPageShowsNoWordsRunTogether) {
    auto page = std::string(TESTS_DIR) + "/../man/" + GetParam().name + ".1";
    std::string source;
    std::istringstream lines(testing_support::readWhole(page));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".\\\"", 0) == 0) continue;  // a comment
        // A request's name is no word of the text; its arguments are.
        if (!line.empty() && line[0] == '.') line = line.substr(std::min(line.find(' '), line.size()));
        // A font change or a zero-width escape joins what stands around it;
        // a character escape (\- \(em \e) stands between words.
        line = std::regex_replace(line, std::regex(R"(\\(f(\[[^\]]*\]|\(..|.)|[&c|^]))"), "");
        source += std::regex_replace(line, std::regex(R"(\\(\(..|\[[^\]]*\]|\*(\(..|.)|.))"), " ") + "\n";
    }
    auto known = wordsOf(source);
    // Without hyphenation and on one long line a paragraph, so that every
    // word man shows is whole; the header and footer lines are left out.
    auto shown = shell("LC_ALL=C.UTF-8 MANWIDTH=1000 man --nh --nj -P cat -l '" + page + "' 2>/dev/null");
    ASSERT_NE(shown.find("NAME"), std::string::npos) << shown;
    std::istringstream out(shown);
    std::vector<std::string> body;
    for (std::string line; std::getline(out, line);) body.push_back(line);
    ASSERT_GT(body.size(), 2u);
    for (std::size_t i = 1; i + 1 < body.size(); ++i)
        for (const auto& w : wordsOf(body[i])) EXPECT_EQ(known.count(w), 1u) << "\"" << w << "\" in: " << body[i];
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
