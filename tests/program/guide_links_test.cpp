// The README and the guides in docs/ as a reader follows them: every
// relative link leads to a file of the tree, every #anchor to a heading of
// its page, and the README leads to every guide; installed, their links and
// the examples they name lead to installed files.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path root = fs::path(TESTS_DIR).parent_path();

// The page's lines outside fenced and indented code blocks.
std::vector<std::string> proseLines(const fs::path& page) {
    std::vector<std::string> lines;
    bool fenced = false;
    std::istringstream in(testing_support::readWhole(page));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced && line.rfind("    ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

// The page's prose with inline code taken out (a link shown as code is no
// link); a code span may run over a line end.
std::string prose(const fs::path& page) {
    std::string text;
    for (const auto& line : proseLines(page)) text += line + "\n";
    return std::regex_replace(text, std::regex("`[^`]*`"), "");
}

// A heading's anchor as the repository's web view makes it: lower case,
// punctuation dropped, blanks as hyphens, a repeated one numbered.
std::set<std::string> anchorsOf(const fs::path& page) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const auto& line : proseLines(page)) {
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("#{1,6} +(.*)"))) continue;
        std::string slug;
        for (unsigned char c : m[1].str()) {
            if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) slug += static_cast<char>(std::tolower(c));
            else if (c == ' ') slug += '-';
        }
        int n = seen[slug]++;
        anchors.insert(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
    return anchors;
}

// The README, the changelog and the guides of the tree or of an install.
std::vector<fs::path> pages(const fs::path& top = root) {
    std::vector<fs::path> all{top / "README.md", top / "CHANGELOG.md"};
    for (const auto& entry : fs::directory_iterator(top / "docs"))
        if (entry.path().extension() == ".md") all.push_back(entry.path());
    return all;
}

void followEveryRelativeLink(const std::vector<fs::path>& pages) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    int followed = 0;
    for (const auto& page : pages) {
        auto text = prose(page);
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            std::string target = (*it)[1];
            if (std::regex_search(target, std::regex("^[a-z]+:"))) continue;  // http:, mailto:
            SCOPED_TRACE(page.filename().string() + ": " + target);
            auto hash = target.find('#');
            auto file = target.substr(0, hash);
            auto to = file.empty() ? page : (page.parent_path() / file).lexically_normal();
            ++followed;
            if (!fs::exists(to)) {
                ADD_FAILURE() << "no such file: " << to;
                continue;
            }
            if (hash != std::string::npos) {
                EXPECT_EQ(anchorsOf(to).count(target.substr(hash + 1)), 1u);
            }
        }
    }
    EXPECT_GT(followed, 0);
}

TEST(GuideLinksTest, EveryRelativeLinkLeadsToAFileAndItsHeading) { followEveryRelativeLink(pages()); }

// The pages as the package installs them: their links hold there too, and
// every example they name, in prose or in code, is one of the installed
// examples.
TEST(GuideLinksTest, InstalledPagesLeadToInstalledFiles) {
    testing_support::TempFolder prefix;
    ASSERT_EQ(testing_support::shell("cmake --install '" + std::string(BUILD_DIR) + "' --component door --prefix '" +
                                     prefix.path.string() + "' 2>&1 >/dev/null"),
              "");
    auto doc = prefix.path / "share/doc/zal-status-door";
    followEveryRelativeLink(pages(doc));
    const std::regex example(R"(examples/([A-Za-z0-9_.@/-]*[A-Za-z0-9_@/-])?)");
    int named = 0;
    for (const auto& page : pages(doc)) {
        auto text = testing_support::readWhole(page);
        for (std::sregex_iterator it(text.begin(), text.end(), example), end; it != end; ++it, ++named)
            EXPECT_TRUE(fs::exists(doc / it->str())) << page.filename().string() << ": " << it->str();
    }
    EXPECT_GT(named, 0);
}

TEST(GuideLinksTest, TheReadmeLeadsToEveryGuide) {
    auto readme = testing_support::readWhole(root / "README.md");
    for (const auto& entry : fs::directory_iterator(root / "docs")) {
        if (entry.path().extension() == ".md") {
            EXPECT_NE(readme.find("](docs/" + entry.path().filename().string() + ")"), std::string::npos)
                << entry.path().filename();
        }
    }
}

}  // namespace
