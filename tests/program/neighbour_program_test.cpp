// The built door beside neighbours on a shared machine and a second door on its
// node: what is planted where it writes is refused, not followed or blocked
// on; one door runs a node; its listening address and its pty link stay its
// own; and what a killed run left is cleared by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::endsWithin;
using testing_support::readWhole;
using testing_support::SampleBbs;
using testing_support::writeWhole;

class NeighbourProgramTest : public testing::Test {
protected:
    SampleBbs bbs;
    fs::path capture = bbs.capture / "KVCAP1.CAP";
    void SetUp() override {
        bbs.setUser("captureOn", "1");
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
    }
    // Another door's folder, running for the same node of the same BBS.
    void sameNode(SampleBbs& other) {
        other.env = bbs.env;
        other.writeFiles();
    }
};

struct Plant {
    const char* name;
    std::function<void(const fs::path& capture, const fs::path& victim)> plant;
    const char* says;
    bool reader = false;  // someone holds a planted pipe open for reading
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

// What the plant led to is as it was, nothing was made where a dangling
// link points, and a reader on a planted pipe (closed here) got nothing.
void expectLeftAlone(const fs::path& victim, int reader) {
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_FALSE(fs::exists(victim.parent_path() / "made-here")) << "nothing made where a dangling link points";
    if (reader >= 0) {
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the pipe";
        close(reader);
    }
}

class PlantedCapture : public NeighbourProgramTest, public testing::WithParamInterface<Plant> {};

// The capture file is a regular file or nothing: whatever else is in its
// place is refused at once as a capture file that cannot be opened, and the
// host learns why.
TEST_P(PlantedCapture, IsRefusedAtOnceAndLeftAsItWas) {
    auto victim = bbs.root.path / "victim";
    writeWhole(victim, "precious");
    GetParam().plant(capture, victim);
    // A reader on a planted pipe would take what the door wrote there.
    int reader = GetParam().reader ? open(capture.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    bool ended = false;
    auto r = bbs.run({"1"}, -1, [&](int pid) { ended = endsWithin(pid, 10); });
    EXPECT_TRUE(ended) << "the door waited on what was planted";
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("Runtime error 5 at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KVCAP1.CAP is " + capture.string() + ": cannot open it for appending: " + GetParam().says),
              std::string::npos)
        << r.err;
    expectLeftAlone(victim, reader);
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "ended before anything was written back";
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedCapture,
    testing::Values(
        Plant{"NamedPipe", [](auto& c, auto&) { mkfifo(c.c_str(), 0666); }, "a named pipe, not a file"},
        Plant{"NamedPipeWithAReader", [](auto& c, auto&) { mkfifo(c.c_str(), 0666); }, "a named pipe, not a file",
              true},
        Plant{"LinkToAFile", [](auto& c, auto& v) { fs::create_symlink(v, c); },
              "a symbolic link, which is not followed"},
        Plant{"DanglingLink", [](auto& c, auto& v) { fs::create_symlink(v.parent_path() / "made-here", c); },
              "a symbolic link, which is not followed"},
        Plant{"LinkToADevice", [](auto& c, auto&) { fs::create_symlink("/dev/null", c); },
              "a symbolic link, which is not followed"},
        Plant{"HardLinkToAFile", [](auto& c, auto& v) { fs::create_hard_link(v, c); },
              "a file with other hard links, which is not written to"}),
    [](const auto& p) { return std::string(p.param.name); });

// What the door leaves of the session, the capture file and the screen
// dump, is for the door's own user only, whatever the umask lets through.
TEST_F(NeighbourProgramTest, TheCaptureAndTheScreenDumpAreTheDoorUsersAlone) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    auto before = umask(022);
    auto r = bbs.run();
    umask(before);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(capture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the capture file";
    ASSERT_EQ(stat((bbs.root.path / "screen.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the screen dump";
    EXPECT_NE(r.screen.find("ZAL-STATUS-DOOR"), std::string::npos);
}

class PlantedScreenDump : public NeighbourProgramTest, public testing::WithParamInterface<Plant> {};

// DOOR_SCREEN_DUMP names a file in a folder a neighbour shares: what is
// planted there while the door runs is neither followed, written nor
// blocked on, and the host's log says the dump was not written.
TEST_P(PlantedScreenDump, IsNotWritten) {
    auto dump = bbs.root.path / "screen.txt";
    auto victim = bbs.root.path / "victim";
    writeWhole(victim, "precious");
    int reader = -1;
    bool ended = false;
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        ASSERT_TRUE(bbs.waitForCapture("Space to Resume"));
        GetParam().plant(dump, victim);
        if (GetParam().reader) reader = open(dump.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        kill(pid, SIGTERM);
        ended = endsWithin(pid, 10);
        if (fs::is_fifo(dump)) fs::remove(dump);  // the run reads the dump back after the door
    });
    EXPECT_TRUE(ended) << "the door waited on what was planted";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("cannot write the screen dump to " + dump.string()), std::string::npos) << r.err;
    expectLeftAlone(victim, reader);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedScreenDump,
    testing::Values(Plant{"LinkToAFile", [](auto& d, auto& v) { fs::create_symlink(v, d); }, ""},
                    Plant{"DanglingLink", [](auto& d, auto& v) { fs::create_symlink(v.parent_path() / "made-here", d); },
                          ""},
                    Plant{"HardLinkToAFile", [](auto& d, auto& v) { fs::create_hard_link(v, d); }, ""},
                    Plant{"NamedPipeWithAReader", [](auto& d, auto&) { mkfifo(d.c_str(), 0666); }, "", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A second door for a node that runs ends at once and names the first,
// which goes on untouched; once the first is gone, however it went, the node
// is free again.
TEST_F(NeighbourProgramTest, TwoDoorsOnOneNode) {
    SampleBbs second, third;
    sameNode(second);
    sameNode(third);
    testing_support::RunResult refused, after;
    bool killed = false;
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        ASSERT_TRUE(bbs.waitForCapture("Space to Resume"));
        auto captured = bbs.captureText();
        refused = second.run();
        EXPECT_EQ(bbs.captureText(), captured) << "the second door wrote nothing into the capture";
        EXPECT_EQ(bbs.callerRecord(), bbs.user);
        EXPECT_EQ(refused.err, "zal-status-door: node 1: another door already runs on this node: process " +
                                   std::to_string(pid) + " (zal-status-door) holds " +
                                   (bbs.bbs / "zal-door-node1.lock").string() +
                                   "\nzal-status-door: node 1: end: refused: node busy, no caller record, 0 minutes "
                                   "used\n");
        kill(pid, SIGKILL);
        killed = endsWithin(pid, 10);
        after = third.run();
    });
    EXPECT_EQ(refused.exitCode, 75) << "EX_TEMPFAIL";
    EXPECT_EQ(refused.screen, "") << "nothing ran";
    EXPECT_TRUE(killed);
    EXPECT_EQ(after.exitCode, 0) << "a killed door leaves the node free: " << after.err;
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
}

// A pty link that leads to a pty in use is another door's line, whichever
// node that door runs: it is not taken over.
TEST_F(NeighbourProgramTest, APtyLinkOfALiveDoorIsNotTaken) {
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    auto link = bbs.root.path / "node-pty";
    bbs.env["DOOR_COM2"] = "pty:" + link.string();
    SampleBbs other;  // another BBS's node 1
    other.setUser("localMode", "0");
    other.writeFiles();
    other.env["DOOR_COM2"] = bbs.env["DOOR_COM2"];
    testing_support::RunResult second;
    fs::path before, after;
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::is_symlink(link));
        before = fs::read_symlink(link);
        second = other.run({"1"}, -1, [](int door) { endsWithin(door, 10); });
        after = fs::read_symlink(link);
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(second.exitCode, 69) << "a line that cannot be opened";
    EXPECT_NE(second.err.find("DOOR_COM2: " + link.string() + " leads to " + before.string() + ", a pty in use"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(after, before) << "the live door keeps its link";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(link)) << "removed by its own door at the end";
}

// The address of a listening line is the door's from the start: a socket
// bound to it before the door started, or while the door runs, cannot
// listen there, even with SO_REUSEADDR. A door that finds the address
// taken ends at start as a line that cannot be opened.
TEST_F(NeighbourProgramTest, TheListeningAddressIsTheDoorsFromTheStart) {
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    int early = testing_support::bindLoopback(port);
    ASSERT_GE(early, 0);
    int earlyListens = -2, lateBinds = -2;
    auto r = bbs.run({"1"}, -1, [&](int pid) {
        // A local session: the port is never opened, so it never answers.
        EXPECT_TRUE(bbs.waitForCapture("Space to Resume"));
        earlyListens = listen(early, 1);
        int late = testing_support::bindLoopback(port);
        lateBinds = late >= 0 ? 0 : -1;
        if (late >= 0) close(late);
        kill(pid, SIGTERM);
    });
    close(early);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(earlyListens, -1) << "a socket bound before the door cannot listen on its address";
    EXPECT_EQ(lateBinds, -1) << "nor can one bound while it runs";

    int squatter = testing_support::bindLoopback(port);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(listen(squatter, 1), 0);
    bbs.setUser("localMode", "0");
    bbs.writeFiles();
    r = bbs.run();
    close(squatter);
    EXPECT_EQ(r.exitCode, 69) << "EX_UNAVAILABLE";
    EXPECT_NE(r.err.find("DOOR_COM2: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(bbs.callerRecord(), bbs.user) << "no door ran";
}

// The scratch file of a rewrite that was killed goes with the node's next
// run; files of other names and other nodes stay.
TEST_F(NeighbourProgramTest, AKilledRewritesScratchFileGoesWithTheNextRun) {
    bbs.wisdomLines = {"1", "no pause"};
    bbs.writeFiles();
    writeWhole(bbs.node / "KVDOOR.1.$$$Ab3dEf9h", std::string(1453, 'k'));
    writeWhole(bbs.node / "KVDOOR.2.$$$Ab3dEf9h", "node 2's");
    auto r = bbs.run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(bbs.node)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"KVDOOR.1", "KVDOOR.2.$$$Ab3dEf9h"}));
}

}  // namespace
