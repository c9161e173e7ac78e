#include "host/host_options.h"

#include <gtest/gtest.h>

namespace {

using host::HostOptions;
using drop_files::TelnetChoice;

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> rest;  // empty: refused
    std::string error;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class HostOptionCases : public testing::TestWithParam<OptionCase> {};

TEST_P(HostOptionCases, TakeWhatComesBeforeTheNode) {
    auto args = GetParam().args;
    HostOptions o;
    std::string error;
    bool ok = host::takeHostOptions(args, o, error);
    if (GetParam().rest.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, GetParam().error);
    } else {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(args, GetParam().rest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostOptionCases,
    testing::Values(
        OptionCase{"NoOptions", {"door", "1"}, {"door", "1"}, ""},
        OptionCase{"DropFile", {"door", "--drop-file", "D.SYS", "01"}, {"door", "01"}, ""},
        OptionCase{"AllOfThem", {"door", "--drop-file", "D", "--raw", "--charset=utf8", "--capture-dir", "C", "3", "x"},
                   {"door", "3", "x"}, ""},
        OptionCase{"AfterTheNodeTheDoorsWordsStay", {"door", "1", "--fast", "x"}, {"door", "1", "--fast", "x"}, ""},
        OptionCase{"AHostOptionAfterTheNode", {"door", "--raw", "1", "--drop-file", "D"}, {},
                   "--drop-file after the node number 1: host options go before the node (zal-status-door "
                   "[HOST OPTIONS] NODE)"},
        OptionCase{"CharsetSpeltWithADash", {"door", "--drop-file", "D", "--charset=utf-8", "1"}, {"door", "1"}, ""},
        OptionCase{"NegativeNodeIsTheDoors", {"door", "-1"}, {"door", "-1"}, ""},
        OptionCase{"NoNodeAtAll", {"door", "--drop-file", "D"}, {"door"}, ""},
        OptionCase{"Unknown", {"door", "--fast", "1"}, {},
                   "unknown option --fast (--drop-file PATH, --telnet, --raw, --charset=utf8, --capture-dir DIR)"},
        OptionCase{"MissingValue", {"door", "--drop-file"}, {}, "--drop-file needs a value"},
        OptionCase{"ValuesAfterAnEqualsSign", {"door", "--drop-file=D", "--capture-dir=C", "1"}, {"door", "1"}, ""},
        OptionCase{"AnEmptyValueAfterTheEqualsSign", {"door", "--drop-file", "D", "--capture-dir=", "1"}, {},
                   "--capture-dir needs a value"},
        OptionCase{"AMisspeltOptionIsNamed", {"door", "--dropfile", "D", "1"}, {},
                   "unknown option --dropfile; did you mean --drop-file? (--drop-file PATH, --telnet, --raw, "
                   "--charset=utf8, --capture-dir DIR)"},
        OptionCase{"AMisspeltOptionWithItsValue", {"door", "--capturedir=C", "1"}, {},
                   "unknown option --capturedir=C; did you mean --capture-dir? (--drop-file PATH, --telnet, "
                   "--raw, --charset=utf8, --capture-dir DIR)"},
        OptionCase{"AnotherCharset", {"door", "--drop-file", "D", "--charset=latin1", "1"}, {},
                   "--charset=latin1: the only charset is utf8 (--charset=utf8); a caller whose terminal takes "
                   "code page 437 needs no option"},
        OptionCase{"AJoinedOptionAfterTheNode", {"door", "1", "--capture-dir=C"}, {},
                   "--capture-dir=C after the node number 1: host options go before the node (zal-status-door "
                   "[HOST OPTIONS] NODE)"},
        OptionCase{"TelnetAndRaw", {"door", "--drop-file", "D", "--telnet", "--raw", "1"}, {},
                   "--telnet and --raw exclude each other"},
        OptionCase{"LineOptionWithoutDropFile", {"door", "--raw", "1"}, {},
                   "--telnet, --raw, --charset=utf8 and --capture-dir go with --drop-file PATH"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HostOptions, ValuesAreKept) {
    std::vector<std::string> args = {"door", "--drop-file", "/bbs/DOOR32.SYS", "--telnet", "--charset=utf8",
                                     "--capture-dir", "/bbs/cap", "1"};
    HostOptions o;
    std::string error;
    ASSERT_TRUE(host::takeHostOptions(args, o, error)) << error;
    EXPECT_EQ(o.bridge.dropFile, "/bbs/DOOR32.SYS");
    EXPECT_EQ(o.bridge.telnet, TelnetChoice::on);
    EXPECT_TRUE(o.bridge.utf8);
    EXPECT_EQ(o.bridge.captureDir, "/bbs/cap");

    args = {"door", "--drop-file=/bbs/a=b.sys", "--capture-dir=/bbs/cap=1", "1"};
    o = {};
    ASSERT_TRUE(host::takeHostOptions(args, o, error)) << error;
    EXPECT_EQ(o.bridge.dropFile, "/bbs/a=b.sys") << "the value is all after the first =";
    EXPECT_EQ(o.bridge.captureDir, "/bbs/cap=1");

    args = {"door", "--drop-file", "D", "--charset=utf-8", "1"};
    o = {};
    ASSERT_TRUE(host::takeHostOptions(args, o, error)) << error;
    EXPECT_TRUE(o.bridge.utf8);
}

// The node as the door will take it, for the log's "node N: " before the
// door has read it.
TEST(HostOptions, CommandLineNodeFollowsTheDoorsRules) {
    const std::pair<const char*, int> cases[] = {{"3", 3},    {"03", 3},  {" 7", 7},  {"+9", 9}, {"$ff", 255},
                                                 {"$FF", 255}, {"255", 255}, {"256", 0}, {"0", 0},  {"-1", 0},
                                                 {"12abc", 0}, {"", 0},     {"$", 0}};
    for (auto [arg, node] : cases) EXPECT_EQ(host::commandLineNode({"door", arg}), node) << arg;
    EXPECT_EQ(host::commandLineNode({"door"}), 0);
    EXPECT_EQ(host::commandLineNode({"door", "--drop-file", "7", "--fast", "--capture-dir", "8", "3"}), 3)
        << "past the host options of a refused command line";
    EXPECT_EQ(host::commandLineNode({"door", "--drop-file=7", "--capture-dir=8", "3"}), 3);
}

}  // namespace
