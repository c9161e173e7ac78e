// The built one-liners door as a BBS runs it: two nodes adding to one wall
// at the same moment, under the drop-file bridge, and with door-view.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "examples/oneliners/wall.h"
#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFrom;
using testing_support::readWhole;
using testing_support::SampleBbs;
using testing_support::shell;
using testing_support::writeWhole;

// A node of its own BBS, with the one-liners door in its door folder and
// the wall at `wall` (a host path), the caller on a line at 115200 bit/s.
void oneliners(SampleBbs& bbs, int node, const std::string& handle, const std::string& wall) {
    bbs.program = ONELINERS_BINARY;
    bbs.setUser("callerHandle", handle);
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "115200");
    bbs.setUser("timeLeft", "3600");
    bbs.writeFiles();
    // The files must already exist under node 1's names, so the rename follows writeFiles. A later
    // writeFiles for such a node would need the renames again.
    if (node != 1) {
        fs::rename(bbs.bbs / "CONFIG.1", bbs.bbs / ("CONFIG." + std::to_string(node)));
        fs::rename(bbs.node / "KVDOOR.1", bbs.node / ("KVDOOR." + std::to_string(node)));
    }
    // The wall path goes in as given: an absolute one lets two BBSes share a file, while a bare
    // ONELINER.DAT ends up in this BBS's door folder, where the later tests read it.
    writeWhole(bbs.door / "ONELINER.INI", wall + "\r\n@X0FThe Wall\r\n10\r\n");
    // Tests whose caller does not come over descriptor 3 this way erase the variable again.
    bbs.env["DOOR_COM2"] = "fd:3";
}

// Both nodes' callers answer, type their lines, and press Enter together.
TEST(OnelinersProgramTest, TwoNodesAddingAtTheSameMomentLoseNoneAndMixNone) {
    testing_support::TempFolder shared;
    auto wall = (shared.path / "ONELINER.DAT").string();
    SampleBbs one, two;
    oneliners(one, 1, "Joe Caller", wall);
    oneliners(two, 2, "Night Owl", wall);
    // The wall is not cleared between rounds, so the file checked at the end holds the records of
    // all 20.
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        int a[2], b[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b), 0);
        testing_support::RunResult second;
        // The second door is run from inside the first one's callback, so both are alive together
        // and append to the same wall.
        auto first = one.run({"1"}, a[1], [&](int) {
            second = two.run({"2"}, b[1], [&](int) {
                // Both callers are brought to the input prompt before either line is sent. Sending
                // one caller's whole dialogue first would let that door finish before the other
                // had anything to save.
                for (int fd : {a[0], b[0]}) {
                    readFrom(fd, "[y/N]");
                    ASSERT_EQ(write(fd, "y", 1), 1);
                    readFrom(fd, "> ");
                }
                // Round and node are part of the text, so each record can later be matched with
                // the node number and handle stored beside it.
                auto lineOne = "round " + std::to_string(round) + " from node 1\r";
                auto lineTwo = "round " + std::to_string(round) + " from node 2\r";
                ASSERT_EQ(write(a[0], lineOne.data(), lineOne.size()), static_cast<ssize_t>(lineOne.size()));
                ASSERT_EQ(write(b[0], lineTwo.data(), lineTwo.size()), static_cast<ssize_t>(lineTwo.size()));
                readFrom(b[0]);
            });
            readFrom(a[0]);
        });
        close(a[0]);
        close(b[0]);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_EQ(second.exitCode, 0) << second.err;
    }
    auto bytes = readWhole(wall);
    // With 128-byte records this is 2 * 20 * 128 = 5120 bytes; one record written over another
    // would leave the file 128 short.
    ASSERT_EQ(bytes.size(), 2u * rounds * oneliners::wallRecordSize) << "none lost";
    // The two nodes may land in either order within a round, but each node's own rounds must count
    // up from 0, the value a missing key starts with.
    std::map<int, int> nextRound;  // node: the round its next line must be
    for (std::size_t at = 0; at < bytes.size(); at += oneliners::wallRecordSize) {
        auto line = oneliners::decodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
        auto expected = "round " + std::to_string(nextRound[line.node]) + " from node " + std::to_string(line.node);
        EXPECT_EQ(line.what.str(), expected) << "record " << at / oneliners::wallRecordSize;
        EXPECT_EQ(line.who.str(), line.node == 1 ? "Joe Caller" : "Night Owl") << "none mixed";
        // The record's last 29 bytes, 99 to 127, must be zero; remains of another record would
        // show here.
        EXPECT_EQ(bytes.substr(at + 99, 29), std::string(29, '\0'));
        ++nextRound[line.node];
    }
    // The file holds 40 records, so 20 for each node leaves none under a third node number.
    EXPECT_EQ(nextRound[1], rounds);
    EXPECT_EQ(nextRound[2], rounds);
}

// A caller's line holding every byte 0x80-0x9F reaches a later caller on a
// UTF-8 line as the code page 437 characters they are, never as C1
// controls, raw or in UTF-8; its DEL and ESC are blanks.
TEST(OnelinersProgramTest, OnAUtf8LineACallersCharactersAreTheirGlyphs) {
    SampleBbs bbs;
    testing_support::TempFolder shared;
    auto wall = shared.path / "ONELINER.DAT";
    oneliners(bbs, 1, "Joe Caller", wall.string());
    bbs.env["DOOR_COM2"] = "fd:3,charset=utf8";
    oneliners::WallLine line;
    line.who = "Night Owl";
    line.node = 2;
    std::string upper;
    for (int b = 0x80; b < 0xA0; ++b) upper += static_cast<char>(b);
    // That makes 1 + 32 + 2 + 4 = 39 characters, within the 60 the door accepts. Sent unchanged,
    // ESC [2J would clear the caller's screen.
    line.what = "[" + upper + "\x7f\x1b[2J]";
    auto record = oneliners::encodeLine(line);
    // The record goes straight into the file, so the bytes reach the door's output without passing
    // its keyboard input first.
    writeWhole(wall, std::string(record.begin(), record.end()));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string wire;
    auto r = bbs.run({"1"}, sv[1], [&](int) {
        wire = readFrom(sv[0], "[y/N]");
        ASSERT_EQ(write(sv[0], "n", 1), 1);
        wire += readFrom(sv[0]);
    });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Byte 0x80 becomes U+00C7 and 0x9F becomes U+0192. The two blanks stand for DEL and ESC,
    // which leaves [2J as plain text.
    EXPECT_NE(wire.find("[\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5"
                        "\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192"
                        "  [2J]"),
              std::string::npos)
        << wire;
    // A search for single bytes 0x80-0x9F would hit good text, since U+00C7 is C3 87 in UTF-8.
    // Only C2 followed by 80-9F is a C1 control; the cent sign, C2 A2, must pass.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
        auto b = static_cast<unsigned char>(wire[i]), next = static_cast<unsigned char>(wire[i + 1]);
        EXPECT_FALSE(b == 0xC2 && next >= 0x80 && next < 0xA0) << "a C1 control in UTF-8 at " << i;
    }
    EXPECT_EQ(wire.find('\x7f'), std::string::npos);
}

// A BBS that writes DOOR32.SYS and hands over the caller's socket; the
// wall lies in the door's own folder.
TEST(OnelinersProgramTest, UnderTheDropFileBridge) {
    SampleBbs bbs;
    oneliners(bbs, 1, "Joe Caller", "ONELINER.DAT");
    // With no line set in the environment, the caller's socket has to come from the drop file,
    // whose second line is handle 3.
    bbs.env.erase("DOOR_COM2");
    fs::create_directories(bbs.root.path / "tmp");
    bbs.env["TMPDIR"] = (bbs.root.path / "tmp").string();
    auto drop = bbs.node / "DOOR32.SYS";
    // Caller and node differ on purpose from the Joe Caller and node 1 set up above, so the record
    // shows which source the door used.
    writeWhole(drop, "2\r\n3\r\n19200\r\nLinux BBS 1.0\r\n12\r\nJohn Smith\r\nDark Phoenix\r\n110\r\n45\r\n1\r\n2\r\n");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string wire;
    auto r = bbs.run({"--drop-file", drop.string(), "2"}, sv[1], [&](int) {
        wire = readFrom(sv[0], "[y/N]");
        // One y, 15 characters of text and Enter make 17 bytes. They go out together, so the door
        // must keep what is typed ahead of its second prompt.
        ASSERT_EQ(write(sv[0], "yOver the bridge\r", 17), 17);
        wire += readFrom(sv[0]);
    });
    close(sv[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto bytes = readWhole(bbs.door / "ONELINER.DAT");
    ASSERT_EQ(bytes.size(), 128u);
    auto line = oneliners::decodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    EXPECT_EQ(line.who.str(), "Dark Phoenix") << "the caller DOOR32.SYS names";
    EXPECT_EQ(line.node, 2);
    EXPECT_EQ(line.what.str(), "Over the bridge");
    EXPECT_NE(wire.find("Dark Phoenix"), std::string::npos);
    EXPECT_NE(r.err.find("oneliners: node 2: end: normal, caller \"Dark Phoenix\""), std::string::npos)
        << "the door names itself in the log: " << r.err;
}

// A headless node with its screen on a socket: the sysop at door-view sees
// the wall and types the line at the node's keyboard.
TEST(OnelinersProgramTest, TheSysopAtDoorViewAddsALine) {
    SampleBbs bbs;
    oneliners(bbs, 1, "Joe Caller", "ONELINER.DAT");
    bbs.setUser("localMode", "1");
    bbs.setUser("statusLineOn", "1");
    // The helper has already written the files for a remote caller, so the changed settings must
    // be written again.
    bbs.writeFiles();
    bbs.env.erase("DOOR_COM2");
    auto socket = (bbs.root.path / "node1.sock").string();
    bbs.env["DOOR_CONSOLE"] = "socket:" + socket;
    // A tmux server named after this process keeps the session apart from other tmux servers, and
    // kill-server below ends just this one.
    std::string server = "oneliners-view-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) { return shell("tmux -L " + server + " " + args + " 2>/dev/null"); };
    auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (tmux("capture-pane -p").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto r = bbs.run({"1"}, -1, [&](int) {
        for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The sleep keeps the pane open after door-view exits, so its last screen can still be
        // captured.
        tmux("-f /dev/null new-session -d -x 80 -y 26 '" + std::string(DOOR_VIEW) + " " + socket + "; sleep 30'");
        ASSERT_TRUE(waitFor("Add a line to the wall?")) << tmux("capture-pane -p");
        EXPECT_NE(tmux("capture-pane -p").find("The wall is empty"), std::string::npos);
        tmux("send-keys y");
        ASSERT_TRUE(waitFor("Your line, up to 60 characters:"));
        tmux("send-keys 'From the node' Enter");
        EXPECT_TRUE(waitFor("the door has ended: normal")) << tmux("capture-pane -p");
        // The two leading blanks tell the wall's entry from the typed echo, which follows the
        // prompt's single blank.
        EXPECT_NE(tmux("capture-pane -p").find("  From the node"), std::string::npos) << "on the wall";
    });
    // A failed ASSERT in the callback returns only from the callback, so the server is still ended
    // here.
    tmux("kill-server");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto bytes = readWhole(bbs.door / "ONELINER.DAT");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(oneliners::decodeLine(reinterpret_cast<const std::uint8_t*>(bytes.data())).what.str(), "From the node");
}

}  // namespace
