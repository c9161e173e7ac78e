// A temporary BBS for whole-program runs of the built door: node 1's
// CONFIG.1 and KVDOOR.1, a capture folder, and the door's own directory with
// ZAL-STAT.INI and a wisdom file. The door runs headless with its screen on
// a socket nobody attaches to (DOOR_CONSOLE=none: a local session nobody
// can answer).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace testing_support {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
    std::string screen;  // the screen dump
};

struct SampleBbs {
    TempFolder root;
    std::filesystem::path bbs, node, capture, door;
    std::vector<std::uint8_t> config, user;
    std::vector<std::string> settingsLines;
    std::vector<std::string> wisdomLines;
    std::map<std::string, std::string> env;
    // Run the door where file permissions bind: when the tests run as root,
    // the whole BBS belongs to another user and the door runs as that user.
    void runAsOtherUser();
    bool otherUser = false;
    std::string program = DOOR_BINARY;  // the door that run() starts
    // The line descriptor of run() as standard input and output instead of
    // descriptor 3, as inetd hands a call over.
    bool lineOnStdio = false;
    // A BBS's terminal as standard input and output (each may be an open
    // file of its own), in place of the silent pipe and the output file.
    int terminalIn = -1, terminalOut = -1;
    // The BBS's terminal as standard error too: a BBS's stdio mode hands the
    // door one pty for all three.
    int terminalErr = -1;
    // Root only: the door runs with a /dev of its own, in which the system
    // log is `systemLog` (an AF_UNIX datagram socket the test reads, bound
    // at /dev/log there) or, with -1, nothing. A machine that gives no mount
    // namespace makes the run's exit code noNamespace.
    bool ownDevFolder = false;
    int systemLog = -1;
    static constexpr int noNamespace = 120;
    bool screenDump = true;  // DOOR_SCREEN_DUMP is set
    // Called in the door's process just before it starts, to change what the
    // system lets it do; system calls only (a test may have a thread running).
    void (*beforeStart)() = nullptr;

    SampleBbs();
    void setUser(const std::string& field, const std::string& value);
    void setConfig(const std::string& field, const std::string& value);
    void writeFiles();
    std::vector<std::uint8_t> callerRecord() const;
    std::string captureText() const;
    // Waits up to five seconds for `text` in the capture file (a running
    // door with capture on has sent it).
    bool waitForCapture(const std::string& text) const;
    // Runs the built door with `args` in the door directory, headless.
    RunResult run(const std::vector<std::string>& args = {"1"});
    // The same, with `lineFd` as the door's descriptor 3 and `peer` running
    // while the door does (it gets the door's process id).
    RunResult run(const std::vector<std::string>& args, int lineFd, const std::function<void(int pid)>& peer);
};

std::string readWhole(const std::filesystem::path& p);
void writeWhole(const std::filesystem::path& p, const std::string& data);

}  // namespace testing_support
