// scripts/demo as the README tells a newcomer to run it, on this build's
// programs (DEMO_BUILD): with --pause in tmux, where the sysop's keys are
// tried and the printed caller record shows what they changed; headless for node 2;
// the one-liners door at the terminal and for a telnet caller.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::shell;

const std::string demo = "DEMO_BUILD='" + std::string(BUILD_DIR) + "' '" + TESTS_DIR + "/../scripts/demo'";

class DemoProgramTest : public testing::Test {
protected:
    testing_support::TempFolder folder;
    std::string server = "demo-test-" + std::to_string(getpid());

    void TearDown() override { tmux("kill-server"); }
    std::string tmux(const std::string& args) { return shell("tmux -L " + server + " " + args + " 2>/dev/null"); }
    // The pane with what scrolled out of it.
    std::string all() { return tmux("capture-pane -p -S -200"); }
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (all().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(DemoProgramTest, PauseLetsTheSysopsKeysBeTried) {
    auto exitFile = (folder.path / "exit").string();
    tmux("-f /dev/null new-session -d -x 80 -y 25 \"" + demo + " --pause; echo exit \\$? > '" + exitFile +
         "'; sleep 60\"");
    ASSERT_TRUE(waitFor("Space to Resume")) << all();
    EXPECT_NE(all().find("Flags:[AsCQf-]"), std::string::npos) << "the sample caller as the README says";
    tmux("send-keys M-c");
    EXPECT_TRUE(waitFor("Flags:[AscQf-]")) << "Alt-C: the sysop is no longer available";
    tmux("send-keys F10");
    for (int i = 0; i < 250 && all().find("Flags:[") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(all().find("Flags:["), std::string::npos) << "F10 hides the status line: " << all();
    tmux("send-keys Space");
    for (int i = 0; i < 500 && testing_support::readWhole(exitFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing_support::readWhole(exitFile), "exit 0\n") << all();
    auto printed = all();
    EXPECT_NE(printed.find("door ended with exit code 0; the rewritten caller record:"), std::string::npos) << printed;
    for (auto field : {"sysopAvailable = 0", "statusLineOn = 0", "flagS = 0", "captureOn = 1"})
        EXPECT_NE(printed.find(std::string("\n") + field + "\n"), std::string::npos) << field << " in:\n" << printed;
}

TEST_F(DemoProgramTest, TheOneLinersDoorTakesALineAtTheTerminal) {
    auto exitFile = (folder.path / "exit").string();
    tmux("-f /dev/null new-session -d -x 80 -y 25 \"" + demo + " --door oneliners; echo exit \\$? > '" + exitFile +
         "'; sleep 60\"");
    ASSERT_TRUE(waitFor("Add a line to the wall? [y/N]")) << all();
    EXPECT_NE(all().find("The One-Liners Wall"), std::string::npos) << "the sample's ONELINER.INI";
    tmux("send-keys y");
    ASSERT_TRUE(waitFor("Your line, up to 60 characters:")) << all();
    tmux("send-keys 'Hello from the demo' Enter");
    for (int i = 0; i < 500 && testing_support::readWhole(exitFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing_support::readWhole(exitFile), "exit 0\n") << all();
    EXPECT_NE(all().find("  Hello from the demo"), std::string::npos) << "on the wall: " << all();
    EXPECT_NE(all().find("door ended with exit code 0"), std::string::npos);
}

TEST_F(DemoProgramTest, TheOneLinersDoorForATelnetCaller) {
    int port = testing_support::freeLoopbackPort();
    auto out = (folder.path / "out").string();
    tmux("-f /dev/null new-session -d -x 80 -y 25 \"" + demo + " --door oneliners --telnet " + std::to_string(port) +
         " </dev/null >'" + out + "' 2>&1; echo exit \\$? >> '" + out + "'; sleep 60\"");
    int caller = testing_support::dialLoopback(port);
    ASSERT_GE(caller, 0);
    auto wire = testing_support::readFrom(caller, "[y/N]");
    EXPECT_NE(wire.find("The One-Liners Wall"), std::string::npos) << wire;
    ASSERT_EQ(write(caller, "n", 1), 1);
    wire += testing_support::readFrom(caller);
    close(caller);
    EXPECT_NE(wire.find("No\r"), std::string::npos) << wire;
    std::string printed;
    for (int i = 0; i < 500 && printed.find("\nexit ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        printed = testing_support::readWhole(out);
    }
    EXPECT_NE(printed.find("door ended with exit code 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("exit 0\n"), std::string::npos) << printed;
}

TEST_F(DemoProgramTest, HeadlessRunsForNodeTwoAndPauseAsksForATerminal) {
    auto out = shell(demo + " --node 2 </dev/null 2>/dev/null; echo exit $?");
    EXPECT_EQ(out.rfind("Night Owl ", 0), 0u) << "the local screen, shown after the door: " << out;
    EXPECT_NE(out.find("door ended with exit code 0; the rewritten caller record:\ntimeLeft = 1800\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 7), "exit 0\n") << out;
    out = shell(demo + " --pause </dev/null 2>&1; echo exit $?");
    EXPECT_EQ(out, "demo: --pause needs a terminal for the sysop's keys\nexit 2\n");
    out = shell(demo + " --door oneliners </dev/null 2>&1; echo exit $?");
    EXPECT_EQ(out, "demo: --door oneliners needs a terminal for the caller's keys, or --telnet PORT\nexit 2\n");
}

const std::string usage =
    "usage: scripts/demo [--door status|oneliners] [--node 1|2] [--telnet PORT] [--pause]\n"
    "       scripts/demo [--door status|oneliners] --wall [door-web options]\n"
    "       scripts/demo --help\n";

TEST_F(DemoProgramTest, SaysHowItIsUsedAndRefusesWhatItDoesNotKnow) {
    EXPECT_EQ(shell(demo + " --help 2>&1; echo exit $?"), usage + "exit 0\n");
    EXPECT_EQ(shell(demo + " --fast 2>&1; echo exit $?"), "demo: unknown option --fast\n" + usage + "exit 2\n");
    EXPECT_EQ(shell(demo + " --node 3 2>&1; echo exit $?"),
              "demo: --node 3: the sample BBS has nodes 1 and 2\n" + usage + "exit 2\n");
    EXPECT_EQ(shell(demo + " --telnet 2>&1; echo exit $?"), "demo: --telnet needs a port\n" + usage + "exit 2\n");
    EXPECT_EQ(shell(demo + " --door chess 2>&1; echo exit $?"),
              "demo: --door chess: the doors are status and oneliners\n" + usage + "exit 2\n");
}

// A telnet port another program listens on is said to be taken, with how to
// choose another, before the demo says the node waits. A door that fails is
// shown failing, with its exit code, not followed by a caller record that
// nothing rewrote: here a port held without listening, which only the
// door's own listen finds.
TEST_F(DemoProgramTest, ATakenPortAndAFailureShowWhatToDo) {
    for (bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "listened on" : "held");
        int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listening) {
            ASSERT_EQ(listen(taken, 1), 0);
        }
        ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
        auto port = std::to_string(ntohs(a.sin_port));
        auto out =
            shell(demo + " --telnet " + port + " </dev/null 2>" + (folder.path / "err").string() + "; echo exit $?");
        close(taken);
        auto err = testing_support::readWhole(folder.path / "err");
        auto hint = "port " + port + " on 127.0.0.1 is taken";
        if (listening) {
            EXPECT_EQ(out, "exit 69\n") << out;
            EXPECT_NE(err.find("demo: " + hint + " (another program listens there): choose another with --telnet PORT\n"),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("waits for its caller"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(out, "door ended with exit code 69: refused by the host side\nexit 69\n") << out;
        EXPECT_NE(err.find("zal-status-door: node 1: DOOR_COM2: "), std::string::npos) << err;
        EXPECT_NE(err.find("demo: node 1 waits for its caller: telnet 127.0.0.1 " + port + "\n"), std::string::npos)
            << "what the demo is doing: " << err;
        EXPECT_NE(err.find("demo: the door could not listen on port " + port + " (its reason is above): if the " + hint +
                           ", choose another with --telnet PORT\n"),
                  std::string::npos)
            << err;
    }
}

// scripts/bootstrap installs what the command asked for needs, no more: the
// demo no browser and no second compiler. Run with stand-ins for dpkg-query
// (nothing is installed), sudo and apt-get (which note what they were asked).
TEST_F(DemoProgramTest, BootstrapInstallsWhatTheCommandNeeds) {
    auto bin = folder.path / "bin", asked = folder.path / "asked";
    std::filesystem::create_directories(bin);
    testing_support::writeWhole(bin / "dpkg-query", "#!/bin/sh\nexit 1\n");
    testing_support::writeWhole(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    testing_support::writeWhole(bin / "apt-get",
                                "#!/bin/sh\n[ \"$1\" = install ] && shift 4 && echo \"$@\" >> '" + asked.string() +
                                    "'\nexit 0\n");
    for (auto tool : {"dpkg-query", "sudo", "apt-get"})
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    auto bootstrap = [&](const std::string& args) {
        std::filesystem::remove(asked);
        shell("PATH='" + bin.string() + "':/usr/bin:/bin '" + TESTS_DIR + "/../scripts/bootstrap' " + args +
              " 2>/dev/null");
        auto words = testing_support::readWhole(asked);
        return words.substr(0, words.find('\n'));
    };
    const std::string build = "cmake ninja-build pkg-config g++ libncurses-dev libboost-dev";
    EXPECT_EQ(bootstrap("demo"), build);
    EXPECT_EQ(bootstrap("demo --telnet --wall"), build + " telnet fonts-dejavu-core");
    EXPECT_EQ(bootstrap("package"), build + " dpkg-dev file");
    auto test = bootstrap("test");
    for (auto p : {"g++", "clang", "libgtest-dev", "tmux", "python3-pyte", "chromium", "man-db", "dpkg-dev"})
        EXPECT_NE((" " + test + " ").find(std::string(" ") + p + " "), std::string::npos) << p << " in " << test;
    EXPECT_EQ(test.find("libbenchmark-dev"), std::string::npos) << test;
}

}  // namespace
