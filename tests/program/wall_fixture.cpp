#include "tests/program/wall_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "tests/support/host_tools.h"

namespace wall_testing {

namespace fs = std::filesystem;
using node_socket::encodeFrame;
using node_socket::FrameType;

DoorWeb::DoorWeb(const fs::path& nodes, const fs::path& errors, const std::string& program,
                 const std::vector<std::string>& options, std::optional<rlimit> files,
                 const std::vector<std::string>& env) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {program, "--nodes", nodes.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto environment = env;
    pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        if (!errors.empty()) {
            int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
        }
        if (files && setrlimit(RLIMIT_NOFILE, &*files) != 0) _exit(126);
        for (auto& e : environment) putenv(e.data());
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    out = pipeEnds[0];
    url = newUrlPrinted();
}

// The next address door-web prints, or "".
std::string DoorWeb::newUrlPrinted() {
    pollfd p{out, POLLIN, 0};
    char buf[512];
    auto start = printed.size();
    while (printed.find('\n', start) == std::string::npos && poll(&p, 1, 30000) > 0) {
        auto n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        printed.append(buf, static_cast<std::size_t>(n));
    }
    auto at = printed.find("http://", start);
    if (at == std::string::npos) return "";
    return printed.substr(at, printed.find_first_of(" \n", at) - at);
}

DoorWeb::~DoorWeb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
}

std::string DoorWeb::newUrl() {
    if (kill(pid, SIGUSR1) != 0) return "";
    return newUrlPrinted();
}

std::string DoorWeb::wallUrl() const { return url.substr(0, url.find('/', 7)) + "/wall/"; }

std::string DoorWeb::cookie() {
    auto address = newUrl();
    if (address.empty()) return "";
    auto answer = fetch(port(), get(port(), address.substr(address.find('/', 7))));
    auto set = headerOf(answer, "Set-Cookie");
    return set.substr(0, set.find(';'));
}

int DoorWeb::port() const { return std::stoi(url.substr(url.rfind(':', url.find('/', 7)) + 1)); }

std::string DoorWeb::token() const {
    auto path = url.substr(url.find('/', 7) + 1);
    return path.substr(0, path.size() - 1);
}

bool DoorWeb::running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

long DoorWeb::openFiles() const {
    std::error_code ec;
    return std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec), fs::directory_iterator());
}

std::string fetch(int port, const std::string& request, bool whole) {
    int s = testing_support::dialLoopback(port);
    if (s < 0) return "no connection";
    std::string answer;
    if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        pollfd p{s, POLLIN, 0};
        while ((whole || answer.find("\r\n") == std::string::npos) && poll(&p, 1, 10000) > 0) {
            auto n = read(s, buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(s);
    return answer;
}

std::string statusOf(int port, const std::string& request) {
    auto answer = fetch(port, request, false);
    return answer.substr(0, answer.find("\r\n"));
}

std::string get(int port, const std::string& path, const std::string& connection, std::string host,
                const std::string& cookie) {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: " + connection + "\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

std::string upgrade(int port, const std::string& path, std::string host, const std::string& cookie) {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           "Connection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

std::string headerOf(const std::string& answer, const std::string& name) {
    auto at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n")) return "";
    at += name.size() + 4;
    return answer.substr(at, answer.find("\r\n", at) - at);
}

std::string answerOn(int s, const std::string& request) {
    if (write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
    std::string answer;
    char buf[4096];
    pollfd p{s, POLLIN, 0};
    for (;;) {
        auto head = answer.find("\r\n\r\n");
        if (head != std::string::npos) {
            auto length = answer.find("Content-Length: ");
            std::size_t body = length == std::string::npos ? 0 : std::stoul(answer.substr(length + 16));
            if (answer.size() >= head + 4 + body) return answer;
        }
        if (poll(&p, 1, 10000) <= 0) return answer;
        auto n = read(s, buf, sizeof buf);
        if (n <= 0) return answer;
        answer.append(buf, static_cast<std::size_t>(n));
    }
}

std::string statusLineOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

bool endsWithin20Seconds(int s) {
    char c;
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, 20000) == 1 && read(s, &c, 1) <= 0;
}

namespace {

sockaddr_un unixAddress(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

// A path too long for a socket's address is bound by its name, from its folder.
bool bindAt(int s, const fs::path& path) {
    bool longPath = path.string().size() >= sizeof(sockaddr_un::sun_path);
    int back = longPath ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (longPath && chdir(path.parent_path().c_str()) != 0) return false;
    auto a = unixAddress(longPath ? path.filename() : path);
    bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (back >= 0) {
        bound = fchdir(back) == 0 && bound;
        close(back);
    }
    return bound;
}

}  // namespace

FakeNode::FakeNode(const fs::path& path, int backlog) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bindAt(listener, path);
    listen(listener, backlog);
}

FakeNode::~FakeNode() {
    if (fd >= 0) close(fd);
    close(listener);
}

bool FakeNode::accepted(int seconds) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return false;
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0;
}

void FakeNode::send(const std::string& frame) {
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
}

std::optional<node_socket::Frame> FakeNode::nextFrame() {
    for (;;) {
        if (auto f = node_socket::takeFrame(in)) return f;
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        if (poll(&p, 1, 30000) <= 0) return std::nullopt;
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        in.append(buf, static_cast<std::size_t>(n));
    }
}

int FakeNode::nextKey() {
    while (auto f = nextFrame())
        if (f->type == FrameType::key && f->payload.size() == 2)
            return static_cast<std::uint8_t>(f->payload[0]) | static_cast<std::uint8_t>(f->payload[1]) << 8;
    return -1;
}

std::string FakeNode::nextNews() {
    auto f = nextFrame();
    return f ? static_cast<char>(f->type) + std::to_string(f->payload.size()) : "";
}

bool leaveDeadSocket(const fs::path& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool made = s >= 0 && bindAt(s, path);
    if (s >= 0) close(s);
    return made;
}

std::string screenOf(const std::string& handle, const std::string& left) {
    node_socket::ScreenImage img;
    for (std::size_t i = 0; i < img.cells.size(); i += 2) img.cells[i] = ' ';
    auto put = [&](int row, int column, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            img.cells[(static_cast<std::size_t>(row * 80 + column) + i) * 2] = static_cast<std::uint8_t>(text[i]);
            img.cells[(static_cast<std::size_t>(row * 80 + column) + i) * 2 + 1] = 0x1F;
        }
    };
    put(0, 0, handle);
    put(0, 42, "Left: " + left);
    put(5, 0, "a node played by the test");
    return node_socket::screenFrame(img);
}

std::string screenWithCell(const std::string& base, int row, int column, const std::string& text, std::uint8_t attr) {
    auto frame = base;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto at = 3 + 4 + (static_cast<std::size_t>(row * 80 + column) + i) * 2;
        frame[at] = text[i];
        frame[at + 1] = static_cast<char>(attr);
    }
    frame[3 + 1] = static_cast<char>(row);
    frame[3 + 2] = static_cast<char>(column);
    return frame;
}

std::string statusLine(bool shown) { return encodeFrame(FrameType::status, std::string(1, shown ? '\1' : '\0')); }

std::string hello(int version, bool keyboard) {
    return encodeFrame(FrameType::hello, std::string{static_cast<char>(version), static_cast<char>(keyboard)});
}


}  // namespace wall_testing
