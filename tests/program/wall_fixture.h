// What the door-web tests share: door-web run as a sysop runs it, node
// sockets the test serves itself, raw HTTP requests, and the frames and
// screens a door sends.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node_socket/view_protocol.h"

namespace wall_testing {

// door-web on a free loopback port (unless `options` say otherwise); `url`
// is the address it prints first, good for one browser once. What it says
// on stderr goes to `errors` when given; `files` is the descriptor limit it
// starts with; `env` ("NAME=VALUE") is added to its environment.
struct DoorWeb {
    pid_t pid = -1;
    std::string url, printed;
    int out = -1;  // what it prints

    explicit DoorWeb(const std::filesystem::path& nodes, const std::filesystem::path& errors = {},
                     const std::string& program = DOOR_WEB,
                     const std::vector<std::string>& options = {"--listen", "127.0.0.1:0"},
                     std::optional<rlimit> files = std::nullopt, const std::vector<std::string>& env = {});
    ~DoorWeb();
    DoorWeb(const DoorWeb&) = delete;
    DoorWeb& operator=(const DoorWeb&) = delete;
    int port() const;
    // The printed address's token.
    std::string token() const;
    // A new address, as the sysop asks for one (SIGUSR1), or "".
    std::string newUrl();
    // The wall's own address, which a browser with the session cookie opens.
    std::string wallUrl() const;
    // A session cookie ("name=value") for raw requests, by a new address's
    // token; "" when none came.
    std::string cookie();
    // Whether door-web still runs.
    bool running() const;
    // The descriptors door-web holds now.
    long openFiles() const;

private:
    std::string newUrlPrinted();
};

// One raw HTTP request; the answer up to its status line, or `whole` (the
// connection closes after it).
std::string fetch(int port, const std::string& request, bool whole = true);
std::string statusOf(int port, const std::string& request);
// A request as a browser on this machine makes it, to door-web at `port`
// unless `host` names another, with the `cookie` ("name=value") when given.
std::string get(int port, const std::string& path, const std::string& connection = "close", std::string host = "",
                const std::string& cookie = "");
std::string upgrade(int port, const std::string& path, std::string host = "", const std::string& cookie = "");
// The value of a header in an answer, or "".
std::string headerOf(const std::string& answer, const std::string& name);
// The whole answer to one request on an open connection: its head and as
// much body as it says it has; "" when the connection ends first.
std::string answerOn(int s, const std::string& request);
std::string statusLineOf(const std::string& answer);
// Whether the peer ends the connection within 20 seconds without sending more.
bool endsWithin20Seconds(int s);

// A node socket served by the test, playing a door on the node protocol.
struct FakeNode {
    int listener = -1, fd = -1;
    std::string in;

    explicit FakeNode(const std::filesystem::path& path, int backlog = 4);
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;
    // door-web finds the socket within its rescan (up to `seconds`).
    bool accepted(int seconds = 30);
    void send(const std::string& frame);
    // The next frame door-web sends, or none when none comes.
    std::optional<node_socket::Frame> nextFrame();
    // The next key door-web sends, or -1 when none comes.
    int nextKey();
    // The type and length of the next frame door-web sends ("L0"), "" when none comes.
    std::string nextNews();
};

// A socket file at `path` that nothing listens on.
bool leaveDeadSocket(const std::filesystem::path& path);

// A screen with the sysop status line's handle and minutes.
std::string screenOf(const std::string& handle, const std::string& left);
// The same screen with `text` at `row`, `column` in attribute `attr`, and
// the cursor there.
std::string screenWithCell(const std::string& base, int row, int column, const std::string& text, std::uint8_t attr);
// The door's word on whether the screens that follow show the status line.
std::string statusLine(bool shown);
std::string hello(int version, bool keyboard);

}  // namespace wall_testing
