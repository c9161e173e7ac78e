// door-web under load: 64 nodes, each changing its screen as often as a door
// sends one (every 8 ms), one browser reading the wall and one that stopped
// reading. Prints door-web's CPU, how long a change takes to reach the
// browser, and door-web's peak memory.
//
// The nodes are served by this program on the node protocol (as a door's
// ViewServer does, latest screen only), so the CPU measured is door-web's.
// Each change writes the time it was made into row 11 of the screen; the
// browser side reads it back from the deltas.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node_socket/view_protocol.h"
#include "tests/support/host_tools.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
// The wall has one FakeNode, one listening socket and one delta stream for each of these.
constexpr int nodeCount = 64;
constexpr auto changeEvery = std::chrono::milliseconds(8);
constexpr auto warmUp = std::chrono::seconds(2), measured = std::chrono::seconds(10);
// Row 10 counted from 0 is the screen's row 11. Sixteen hex digits hold any 64-bit value, so the
// stamp has a fixed width.
constexpr int stampRow = 10, stampDigits = 16;

// Both the node thread and the browser thread read this steady clock in the same process, so the
// difference of two readings is a true elapsed time.
long long nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// While fd is -1 the node waits on its listener. `out` holds the unsent rest of one frame, and
// `dirty` means the screen changed after the last frame was built.
struct FakeNode {
    int listener = -1, fd = -1;
    node_socket::ScreenImage screen{};
    std::string out;
    bool dirty = false;
};

// The nodes, served from one thread until `stop`.
void serveNodes(std::vector<FakeNode>& nodes, const std::atomic<bool>& stop) {
    long tick = 0;
    auto next = Clock::now();
    while (!stop) {
        // Rebuilt each round because a node's interest changes: a connection while it has none,
        // room to send while bytes are queued, otherwise nothing but the timeout.
        std::vector<pollfd> fds;
        for (auto& n : nodes)
            fds.push_back({n.fd >= 0 ? n.fd : n.listener, static_cast<short>(n.fd < 0 ? POLLIN : n.out.empty() ? 0 : POLLOUT), 0});
        // The wait may come out negative when a round runs late. It is raised to 0, since poll
        // takes a negative timeout as no limit.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
        bool change = Clock::now() >= next;
        if (change) {
            // Stepping from the planned time and not from now lets late rounds catch up, so the
            // average stays at one change per 8 ms.
            next += changeEvery;
            ++tick;
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            auto& n = nodes[i];
            if (n.fd < 0) {
                // The listener does not block: with no connection pending this gives -1 and the
                // node is tried again next round.
                n.fd = accept4(n.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (n.fd >= 0) {
                    // The hello goes out first. Setting dirty makes the first screen follow as
                    // soon as the hello has left in full.
                    n.out = node_socket::helloFrame(true);
                    n.dirty = true;
                }
                continue;
            }
            if (change) {
                // A row of new text and the time of the change.
                int row = 2 + static_cast<int>((tick + static_cast<long>(i)) % 20);
                // Each cell is two bytes, character then attribute. Row 8, column 3 is cell 643,
                // at bytes 1286 and 1287. The attribute runs from 1 to 15.
                for (int c = 0; c < 80; ++c) {
                    n.screen.cells[static_cast<std::size_t>(row * 80 + c) * 2] = static_cast<std::uint8_t>('A' + (tick + c) % 26);
                    n.screen.cells[static_cast<std::size_t>(row * 80 + c) * 2 + 1] = static_cast<std::uint8_t>(1 + tick % 15);
                }
                char stamp[stampDigits + 1];
                // The zero padding keeps the length at 16 digits, which with the ending null fills
                // the array exactly.
                std::snprintf(stamp, sizeof stamp, "%016llx", nowNanos());
                // Written after the row of text, which can itself land on row 10: tick 5 on node
                // index 3 gives 2 + 8 % 20 = 10. Only the character bytes are replaced.
                for (int c = 0; c < stampDigits; ++c) n.screen.cells[static_cast<std::size_t>(stampRow * 80 + c) * 2] = static_cast<std::uint8_t>(stamp[c]);
                n.dirty = true;
            }
            // A new frame is built only when the last one has left whole, so a frame is never cut
            // short and changes made meanwhile merge into the latest screen.
            if (n.out.empty() && n.dirty) {
                n.out = node_socket::screenFrame(n.screen);
                n.dirty = false;
            }
            if (!n.out.empty()) {
                // A partial send leaves the rest in `out` for a later round. MSG_NOSIGNAL keeps a
                // closed peer from ending the bench with SIGPIPE.
                auto sent = send(n.fd, n.out.data(), n.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) n.out.erase(0, static_cast<std::size_t>(sent));
            }
        }
    }
}

// readWall adds under the lock while it runs; main reads the list without it, but only after
// joining that thread.
struct Latencies {
    std::vector<double> ms;
    std::mutex lock;
};

// The browser: reads the wall's deltas and the time of each change they carry.
void readWall(int port, const std::string& cookie, Latencies& got, const std::atomic<bool>& measuring, const std::atomic<bool>& stop) {
    namespace beast = boost::beast;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(sock));
    ws.set_option(beast::websocket::stream_base::decorator(
        [&](beast::websocket::request_type& req) { req.set(beast::http::field::cookie, cookie); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/wall/ws");
    std::map<int, std::vector<std::uint8_t>> stamps;  // node -> row 11's first cells
    beast::flat_buffer buf;
    while (!stop) {
        boost::system::error_code ec;
        ws.read(buf, ec);
        if (ec) return;
        auto arrived = nowNanos();
        if (!ws.got_binary()) {
            buf.consume(buf.size());
            continue;
        }
        auto data = beast::buffers_to_string(buf.data());
        buf.consume(buf.size());
        auto u16 = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]) | static_cast<std::uint8_t>(data[at + 1]) << 8; };
        for (std::size_t at = 0; at + 8 <= data.size();) {
            int node = u16(at), runs = u16(at + 6);
            at += 8;
            auto& row = stamps[node];
            row.resize(stampDigits, '0');
            bool stamped = false;
            for (int r = 0; r < runs; ++r) {
                int first = u16(at), count = u16(at + 2);
                for (int c = 0; c < count; ++c) {
                    int cell = first + c - stampRow * 80;
                    if (cell >= 0 && cell < stampDigits) {
                        row[static_cast<std::size_t>(cell)] = static_cast<std::uint8_t>(data[at + 4 + static_cast<std::size_t>(c) * 2]);
                        stamped = true;
                    }
                }
                at += 4 + static_cast<std::size_t>(count) * 2;
            }
            if (stamped && measuring) {
                auto made = std::stoll(std::string(row.begin(), row.end()), nullptr, 16);
                std::lock_guard<std::mutex> g(got.lock);
                got.ms.push_back(static_cast<double>(arrived - made) / 1e6);
            }
        }
    }
}

// The session cookie the printed address's token gets ("name=value").
std::string enterWall(int port, const std::string& token) {
    int s = testing_support::dialLoopback(port);
    auto req = "GET /" + token + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (write(s, req.data(), req.size()) < 0) return "";
    auto answer = testing_support::readFrom(s);
    close(s);
    auto at = answer.find("Set-Cookie: ");
    return at == std::string::npos ? "" : answer.substr(at + 12, answer.find(';', at) - at - 12);
}

// A browser that opens the wall and never reads again.
int stalledBrowser(int port, const std::string& cookie) {
    int s = testing_support::dialLoopback(port);
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto req = "GET /wall/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie +
               "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (write(s, req.data(), req.size()) < 0) return -1;
    return s;
}

}  // namespace

int main() {
    testing_support::TempFolder folder;
    std::vector<FakeNode> nodes(nodeCount);
    for (int i = 0; i < nodeCount; ++i) {
        auto& n = nodes[static_cast<std::size_t>(i)];
        for (std::size_t c = 0; c < n.screen.cells.size(); c += 2) {
            n.screen.cells[c] = ' ';
            n.screen.cells[c + 1] = 7;
        }
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s/node%d.sock", folder.path.c_str(), i + 1);
        n.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        bind(n.listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(n.listener, 4);
    }
    std::atomic<bool> stop{false}, measuring{false};
    std::thread server([&] { serveNodes(nodes, stop); });

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 1;
    pid_t web = fork();
    if (web == 0) {
        dup2(out[1], 1);
        execl(DOOR_WEB, DOOR_WEB, "--nodes", folder.path.c_str(), "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buf[512];
    while (printed.find('\n') == std::string::npos) {
        auto n = read(out[0], buf, sizeof buf);
        if (n <= 0) return 1;
        printed.append(buf, static_cast<std::size_t>(n));
    }
    auto url = printed.substr(printed.find("http://"));
    int port = std::stoi(url.substr(url.find(':', 7) + 1));
    auto token = url.substr(url.find('/', 7) + 1, 64);

    auto cookie = enterWall(port, token);
    int stalled = stalledBrowser(port, cookie);
    Latencies got;
    std::thread browser([&] { readWall(port, cookie, got, measuring, stop); });
    std::this_thread::sleep_for(warmUp);
    auto before = testing_support::cpuSecondsOf(web);
    auto peakBefore = testing_support::statusKb(web, "VmHWM");
    auto start = Clock::now();
    measuring = true;
    std::this_thread::sleep_for(measured);
    measuring = false;
    auto cpu = (testing_support::cpuSecondsOf(web) - before) / std::chrono::duration<double>(Clock::now() - start).count();
    auto peak = testing_support::statusKb(web, "VmHWM");
    kill(web, SIGTERM);
    waitpid(web, nullptr, 0);
    stop = true;
    browser.join();
    server.join();
    close(stalled);

    std::sort(got.ms.begin(), got.ms.end());
    auto at = [&](double q) { return got.ms.empty() ? 0.0 : got.ms[std::min(got.ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(got.ms.size())))]; };
    std::printf("| door-web, 64 nodes changing every 8 ms, 10 s: CPU | %.1f %% of a core | under 10 %% |\n", 100.0 * cpu);
    std::printf("| door-web, the same: a change to the browser | median %.1f ms, p99 %.1f ms, max %.1f ms (%zu changes) | under 50 ms |\n",
                at(0.5), at(0.99), got.ms.empty() ? 0.0 : got.ms.back(), got.ms.size());
    std::printf("| door-web, the same, with a browser that stopped reading: peak memory after 2 s, after 12 s | %.1f MB, %.1f MB | "
                "no growth |\n",
                static_cast<double>(peakBefore) / 1024.0, static_cast<double>(peak) / 1024.0);
    return 0;
}
