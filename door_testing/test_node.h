// Testing a door as a caller uses it, with nothing but the installed kit: a
// fresh node of a scratch BBS, a caller on COM2 behind the loopback line who
// follows a script, the door run on the emulated PC with the manual clock,
// and what the run left: the exit code, the caller record written back, the
// capture file and the caller's screen.
//
//     door_testing::TestNode node;
//     node.setUser("timeLeft", "600");
//     auto run = node.run(myDoor, door_testing::Script()
//                                     .waitFor("Your name?").type("Joe\r")
//                                     .waitFor("(Pause)").type(" "));
//     check(run.exitCode == 0 && run.screen.text().find("Hello, Joe") != std::string::npos);
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door_testing/caller_screen.h"
#include "door_testing/fresh_pc.h"
#include "pc/host_status.h"

namespace door_testing {

// What the caller (and the sysop at the node) does, step by step; each step
// waits for the one before it. Steps act while the door waits for a key.
class Script {
public:
    // Waits until the caller has received `text` (the ANSI sequences left
    // out) after what the last waitFor found.
    Script& waitFor(std::string text);
    // The caller types `keys`, one at each of the door's waits.
    Script& type(std::string keys);
    // The sysop types a key at the node: a character, or an extended key by
    // its scan code (59 is F1, 45 is Alt-X, 73 is PgUp).
    Script& sysopChar(std::uint8_t ch);
    Script& sysopScan(std::uint8_t scan);
    // Time passes on the manual clock with nobody typing.
    Script& pause(std::chrono::milliseconds time);
    // The caller hangs up: the carrier drops.
    Script& hangUp();

    struct Step {
        enum class Kind { waitFor, type, sysopKey, pause, hangUp } kind;
        std::string text;
        std::uint16_t key = 0;
        std::chrono::milliseconds time{0};
    };
    // The steps, in order.
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

// What one run of the door left.
struct DoorRun {
    int exitCode = -1;
    // The time limit came before the door ended: the run was stopped there.
    bool timedOut = false;
    // How the door ended, as the host's end line names it.
    pc::DoorEnd end = pc::DoorEnd::running;
    // The steps of the script done; all of them unless the door ended first.
    std::size_t stepsDone = 0;
    // The manual clock's time from the door's start to its end.
    std::chrono::nanoseconds took{0};
    // Every byte the caller received.
    std::string received;
    // The capture file KVCAP<node>.CAP (empty without one).
    std::string capture;
    // KVDOOR.<node> as the door wrote it back (as it was, when it was not).
    std::vector<std::uint8_t> callerRecord;
    // The caller's screen after the last byte.
    CallerScreen screen;
    // The local screen's 25 rows of 80 characters, the status line included.
    std::vector<std::string> localScreen;
    // A field of the caller record written back, as doorrec shows it
    // ("timeLeft" gives "3599"); empty for a name that is none.
    std::string field(std::string_view name) const;
};

// A node of a scratch BBS in a folder of its own, removed with it: C:\BBS
// holds CONFIG.<node> and KVDOOR.<node>; the caller is "Joe Caller" of
// Springfield, ANSI, 38400 bit/s on COM2, 3600 seconds left; the door runs
// in C:\DOOR.
class TestNode {
public:
    // Node `node`'s files, made in a new scratch folder.
    explicit TestNode(std::uint8_t node = 1);
    ~TestNode();
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    // A field of the caller record or the node configuration by name, as
    // doorrec names and writes them ("securityLevel", "10"); throws
    // std::invalid_argument for a name or value that is none.
    void setUser(std::string_view field, std::string_view value);
    void setConfig(std::string_view field, std::string_view value);

    // The host file behind a DOS path of the BBS ("C:\\BBS\\SCORES.DAT").
    std::filesystem::path hostPath(std::string_view dosPath) const;
    void writeFile(std::string_view dosPath, std::string_view contents) const;
    std::string readFile(std::string_view dosPath) const;

    // The manual clock a run may use before it is stopped (15 minutes).
    std::chrono::milliseconds timeLimit = std::chrono::minutes(15);
    // Runs on the fresh PC just before the door starts: another node's
    // lock, a key already in the keyboard's buffer.
    std::function<void()> beforeDoor;

    // Runs `door` (a door function, as main hands it to the host program)
    // for the caller of `script`, on a fresh PC with the node's files as
    // set, until it ends or the time limit passes. The files stay for the
    // next run.
    DoorRun run(void (*door)(), const Script& script = {});

private:
    std::uint8_t node_;
    std::filesystem::path root_;
    std::vector<std::uint8_t> config_, user_;
};

}  // namespace door_testing
