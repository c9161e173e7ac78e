// One door a node, whatever file starts it: the node's lock is a file of its
// own in the node's folder, so a second drop file for the node, a drop file
// replaced under the running door, or a line the second door cannot have
// all meet the same lock, and it is what the second door hears of first.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readWhole;
using testing_support::RunResult;
using testing_support::SampleBbs;
using testing_support::writeWhole;

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string door32(const std::string& comm, const std::string& handle, const std::string& node) {
    return joined({comm, handle, "19200", "Linux BBS 1.0", "12", "John Smith", "Dark Phoenix", "110", "45", "1", node});
}

std::string localDoorSys() {
    return joined({"COM0:", "38400", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN SMITH", "Rotterdam, NL", "555-1234",
                   "555-4321", "SECRET", "90", "1287", "03/06/94", "2712", "45", "GR", "24", "N", "1", "1", "12/31/99",
                   "42", "Z", "342", "1204", "1024", "5120"});
}

class NodeLockProgramTest : public testing::Test {
protected:
    SampleBbs bbs, second;
    void SetUp() override {
        for (auto* b : {&bbs, &second}) {
            auto tmp = b->root.path / "tmp";
            fs::create_directories(tmp);
            b->env["TMPDIR"] = tmp.string();
            b->settingsLines[0] = "Z:";
        }
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
        second.writeFiles();
    }
    fs::path nodeFile(const std::string& name, const std::string& text) {
        auto p = bbs.node / name;
        writeWhole(p, text);
        return p;
    }
    // Waits for the first door's pause prompt in its capture, which goes
    // straight into the capture folder.
    bool firstWaits() const {
        for (int i = 0; i < 500; ++i) {
            if (readWhole(bbs.capture / "KVCAP1.CAP").find("Space to Resume") != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }
};

TEST_F(NodeLockProgramTest, ASecondDoorOnTheNodeEndsAtOnceWhicheverFileStartsIt) {
    auto doorSys = nodeFile("DOOR.SYS", localDoorSys());
    auto lock = (bbs.node / "zal-door-node1.lock").string();
    struct Second {
        const char* what;
        std::string dropFile;
        std::string node;
        RunResult result;
    };
    std::vector<Second> seconds;
    auto r = bbs.run({"--drop-file", doorSys.string(), "--capture-dir", bbs.capture.string(), "1"}, -1, [&](int pid) {
        ASSERT_TRUE(firstWaits());
        seconds.push_back({"another drop file for the node", nodeFile("DOOR32.SYS", door32("0", "-1", "1")), "1", {}});
        // The BBS rewrites the file by a rename, as sed -i does: a new inode.
        auto edited = bbs.node / "DOOR.SYS.new";
        writeWhole(edited, localDoorSys());
        fs::rename(edited, doorSys);
        seconds.push_back({"the same drop file, replaced", doorSys, "1", {}});
        seconds.push_back({"a drop file whose socket is not open", nodeFile("LIVE32.SYS", door32("2", "4", "1")),
                           "1", {}});
        seconds.push_back({"node 2 in the same folder", nodeFile("NODE2.SYS", door32("0", "-1", "2")), "2", {}});
        for (auto& s : seconds) s.result = second.run({"--drop-file", s.dropFile, s.node});
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(seconds.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& s = seconds[i];
        EXPECT_EQ(s.result.exitCode, 75) << s.what << ": " << s.result.err;
        EXPECT_EQ(s.result.err.rfind("zal-status-door: node 1: another door already runs on this node: process ", 0),
                  0u)
            << s.what << ": " << s.result.err;
        EXPECT_NE(s.result.err.find(" (zal-status-door) holds " + lock + "\n"), std::string::npos)
            << s.what << ": " << s.result.err;
    }
    EXPECT_EQ(seconds[3].result.exitCode, 0) << "each node its own lock: " << seconds[3].result.err;
    EXPECT_TRUE(fs::is_regular_file(lock));
}

}  // namespace
