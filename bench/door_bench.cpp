// Measures the built door as a host runs it, and prints one table:
//   line rate over an fd: socket pair at 2400..115200 bit/s,
//   CPU while waiting at a pause prompt and in an idle chat (in tmux),
//   keystroke to echo in chat over loopback TCP at 115200 bit/s,
//   the one-liners door's line input: its echo and the CPU while it waits,
//   start to end of a local run and its peak memory,
//   CPU and wake-ups while a caller floods a pause prompt and while the
//   door sends at full speed, and 255 nodes waiting at once,
//   CPU and wake-ups while a caller's keys come one character time apart
//   (at a pause prompt and in a chat), and 255 nodes waiting on TCP lines,
//   and the floor under those: what the machine charges a process that only
//   sleeps, only takes the same keys, or only sends at the line rate, as
//   often as the door does.
// A process's CPU is the scheduler's own count (nanoseconds on a CPU, all
// its threads), its wake-ups its context switches.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::SampleBbs;
using testing_support::shell;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Where the door listens and its caller dials from for the paced rows and
// their floor: the loopback address; or, with BENCH_PEER_NETNS (a
// network namespace) and BENCH_DOOR_ADDRESS (the door's address in this
// one), from that namespace over a veth pair, as a BBS's remote callers
// come: the kernel's work for the caller then runs on the peer's side, on
// the cores its receive steering names (and the caller's own thread on
// BENCH_PEER_CPU, a core's number).
std::string doorAddress() {
    const char* a = std::getenv("BENCH_DOOR_ADDRESS");
    return a ? a : "127.0.0.1";
}

sockaddr_in doorSocketAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, doorAddress().c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

int dialDoor(int port) {
    const char* peer = std::getenv("BENCH_PEER_NETNS");
    if (!peer) return testing_support::dialLoopback(port);
    int s = -1;
    // A thread of its own enters the peer's namespace; the socket it makes
    // stays there.
    std::thread([&] {
        int ns = open(peer, O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
        close(ns);
        auto a = doorSocketAddress(port);
        for (int i = 0; i < 300 && s < 0; ++i) {
            s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(s);
                s = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }).join();
    return s;
}

int bindDoorAddress(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = doorSocketAddress(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The paced caller's thread on the peer's core, when one is named.
void onThePeersCore() {
    const char* cpu = std::getenv("BENCH_PEER_CPU");
    if (!cpu) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Voluntary and involuntary context switches so far: how often it woke.
long contextSwitchesOf(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long n = 0;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::stol(line.substr(line.find(':') + 1));
    return n;
}

double lineRate(int baud) {
    SampleBbs bbs;
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", std::to_string(baud));
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    std::size_t bytes = 0;
    Clock::time_point first, last;
    bbs.run({"1"}, sv[1], [&](int) {
        char buf[4096];
        for (;;) {
            auto n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            auto now = Clock::now();
            if (bytes == 0) first = now;
            last = now;
            bytes += static_cast<std::size_t>(n);
        }
    });
    close(sv[0]);
    // From the first character's arrival to the last: bytes - 1 character times.
    return (static_cast<double>(bytes - 1) * 10.0 / baud) / seconds(last - first);
}

struct TmuxDoor {
    std::string server = "door-bench-" + std::to_string(getpid());
    SampleBbs bbs;
    std::string program = DOOR_BINARY;
    int pid = -1;

    std::string tmux(const std::string& args) { return shell("tmux -L " + server + " " + args + " 2>/dev/null"); }
    void start() {
        std::string env;
        for (auto& [k, v] : bbs.env)
            if (k != "DOOR_CONSOLE") env += k + "='" + v + "' ";
        auto cmd = "cd '" + bbs.door.string() + "' && exec env " + env + "DOOR_CONSOLE=tty " + program + " 1";
        tmux("-f /dev/null new-session -d -x 80 -y 25 \\; set -s escape-time 10 \\; kill-session \\; "
             "new-session -d -x 80 -y 25 \"" + cmd + "\"");
        for (int i = 0; i < 200 && pid < 0; ++i) {
            auto p = tmux("display -p '#{pane_pid}'");
            if (!p.empty()) pid = std::stoi(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (tmux("capture-pane -p").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    double cpuSeconds() { return testing_support::cpuSecondsOf(pid); }
    ~TmuxDoor() { tmux("kill-server"); }
};

// Reads what the socket has within `ms`.
std::string drain(int s, int ms) {
    std::string got;
    pollfd p{s, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buf[4096];
        auto n = read(s, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        ms = 0;
    }
    return got;
}

// CPU share of a core during ten seconds of waiting.
double waitingCpu(bool remote, bool chat) {
    TmuxDoor t;
    t.bbs.wisdomLines = {"1", "wait\x01here"};
    t.bbs.setUser("timeLeft", "3600");
    int port = testing_support::freeLoopbackPort();
    if (remote) {
        t.bbs.setUser("localMode", "0");
        t.bbs.setUser("baudRate", "115200");
        t.bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
    }
    t.bbs.writeFiles();
    t.start();
    int caller = remote ? testing_support::dialLoopback(port) : -1;
    t.waitFor("Space to Resume");
    if (chat) {
        t.tmux("send-keys F1");
        t.waitFor("How can I help you?");
    }
    if (caller >= 0) drain(caller, 200);
    auto before = t.cpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto used = t.cpuSeconds() - before;
    auto share = used / seconds(Clock::now() - start);
    if (caller >= 0) close(caller);
    return share;
}

// The same at a pause prompt of a headless door with door-view attached.
double waitingCpuWithViewer() {
    SampleBbs bbs;
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.setUser("timeLeft", "3600");
    bbs.writeFiles();
    auto sock = (bbs.root.path / "node.sock").string();
    bbs.env["DOOR_CONSOLE"] = "socket:" + sock;
    std::string server = "door-bench-view-" + std::to_string(getpid());
    double share = 0;
    bbs.run({"1"}, -1, [&](int pid) {
        for (int i = 0; i < 300 && access(sock.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shell("tmux -L " + server + " -f /dev/null new-session -d -x 80 -y 25 '" + DOOR_VIEW + " " + sock + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        TmuxDoor probe;
        probe.pid = pid;
        auto before = probe.cpuSeconds();
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        share = (probe.cpuSeconds() - before) / seconds(Clock::now() - start);
        kill(pid, SIGTERM);
        shell("tmux -L " + server + " kill-server");
    });
    return share;
}

struct Latency {
    double median, p99;
};

// The median and the 99th percentile.
Latency figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {0, 0};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// Milliseconds from sending `key` to the end of `echo` (or a second without more).
double keyToEcho(int s, char key, const std::string& echo) {
    auto sent = Clock::now();
    if (write(s, &key, 1) != 1) return 0;
    std::string got;
    while (got.find(echo) == std::string::npos) {
        auto more = drain(s, 1000);
        if (more.empty()) break;
        got += more;
    }
    return seconds(Clock::now() - sent) * 1000.0;
}

// A remote caller on loopback TCP at `baud`; the port he dials.
int remoteAt(TmuxDoor& t, int baud) {
    t.bbs.setUser("localMode", "0");
    t.bbs.setUser("baudRate", std::to_string(baud));
    t.bbs.setUser("timeLeft", "3600");
    int port = testing_support::freeLoopbackPort();
    t.bbs.env["DOOR_COM2"] = "tcp-listen:" + doorAddress() + ":" + std::to_string(port);
    t.bbs.writeFiles();
    return port;
}

int remoteAt115200(TmuxDoor& t) { return remoteAt(t, 115200); }

Latency chatEcho() {
    TmuxDoor t;
    t.bbs.wisdomLines = {"1", "wait\x01here"};
    int port = remoteAt115200(t);
    t.start();
    int s = testing_support::dialLoopback(port);
    t.waitFor("Space to Resume");
    t.tmux("send-keys F1");
    t.waitFor("How can I help you?");
    drain(s, 300);
    std::vector<double> ms;
    // A line of 80 characters without a space is emptied, so every key is
    // echoed as it is.
    for (int i = 0; i < 300; ++i) ms.push_back(keyToEcho(s, 'k', "k"));
    close(s);
    return figures(ms);
}

// The one-liners door for a caller who has answered that he adds a line:
// the door waits at the line's prompt.
int atTheLinePrompt(TmuxDoor& t) {
    t.program = ONELINERS_BINARY;
    int port = remoteAt115200(t);
    testing_support::writeWhole(t.bbs.door / "ONELINER.INI", "ONELINER.DAT\r\nThe Wall\r\n10\r\n");
    t.start();
    int s = testing_support::dialLoopback(port);
    std::string got;
    for (int i = 0; i < 50 && got.find("[y/N]") == std::string::npos; ++i) got += drain(s, 100);
    if (write(s, "y", 1) != 1) return s;
    for (int i = 0; i < 50 && got.find("> ") == std::string::npos; ++i) got += drain(s, 100);
    drain(s, 300);
    return s;
}

// Each key to the end of its echo: a letter, then Backspace, which erases it
// again (seven bytes: each backspace of "\b \b" goes as three), each key
// 20 ms after the last echo, as a quick typist's; the letters' latencies,
// then the erasures'.
std::pair<Latency, Latency> lineInputEcho() {
    TmuxDoor t;
    int s = atTheLinePrompt(t);
    std::vector<double> letters, erasures;
    constexpr auto typist = std::chrono::milliseconds(20);
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(typist);
        letters.push_back(keyToEcho(s, 'k', "k"));
        std::this_thread::sleep_for(typist);
        erasures.push_back(keyToEcho(s, '\b', "\b \b \b \b"));
    }
    close(s);
    return {figures(letters), figures(erasures)};
}

double lineInputWaitingCpu() {
    TmuxDoor t;
    int s = atTheLinePrompt(t);
    auto before = t.cpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto share = (t.cpuSeconds() - before) / seconds(Clock::now() - start);
    close(s);
    return share;
}

struct RunCost {
    double ms;
    long peakKb;
};

RunCost localRun() {
    SampleBbs bbs;
    bbs.writeFiles();
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        bbs.run();
        times.push_back(seconds(Clock::now() - start) * 1000.0);
        rusage ru{};
        getrusage(RUSAGE_CHILDREN, &ru);
        peak = std::max(peak, ru.ru_maxrss);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], peak};
}

struct Busy {
    double cpuShare;  // of one core
    double wakeups;   // per second
};

// A caller at a pause prompt (TCP, telnet) sending as fast as the door takes.
Busy floodAtPause(int baud, int secondsLong) {
    SampleBbs bbs;
    bbs.wisdomLines = {"1", "wait\x01here"};
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", std::to_string(baud));
    bbs.setUser("timeLeft", "3600");
    int port = testing_support::freeLoopbackPort();
    bbs.env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
    bbs.writeFiles();
    Busy r{};
    bbs.run({"1"}, -1, [&](int pid) {
        int s = testing_support::dialLoopback(port);
        std::string got;
        while (got.find("Space to Resume") == std::string::npos) {
            auto more = drain(s, 3000);
            if (more.empty()) break;
            got += more;
        }
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        std::string keys(4096, 'x');
        auto flood = [&](Clock::duration d) {
            auto end = Clock::now() + d;
            while (Clock::now() < end) {
                pollfd p{s, POLLIN | POLLOUT, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                char buf[4096];
                if (p.revents & POLLIN) (void)!read(s, buf, sizeof buf);
                if (p.revents & POLLOUT) (void)!write(s, keys.data(), keys.size());
            }
        };
        flood(std::chrono::seconds(1));  // the kernel's buffers fill: from here on the door sets the pace
        auto cpu = testing_support::cpuSecondsOf(pid);
        auto switches = contextSwitchesOf(pid);
        auto start = Clock::now();
        flood(std::chrono::seconds(secondsLong));
        auto elapsed = seconds(Clock::now() - start);
        r = {(testing_support::cpuSecondsOf(pid) - cpu) / elapsed, static_cast<double>(contextSwitchesOf(pid) - switches) / elapsed};
        kill(pid, SIGTERM);
        close(s);
    });
    return r;
}

// The door sending its screen at full speed to a caller who reads (fd: socket
// pair), from its first byte to its last: the CPU it used meanwhile per second.
Busy sendingAtFullSpeed(int baud) {
    SampleBbs bbs;
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", std::to_string(baud));
    bbs.writeFiles();
    bbs.env["DOOR_COM2"] = "fd:3";
    double sending = 0, cpu = 0, switches = 0;
    for (int i = 0; i < 10; ++i) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        bbs.run({"1"}, sv[1], [&](int pid) {
            Clock::time_point first, last;
            double cpuFirst = 0, cpuLast = 0;
            long switchesFirst = 0, switchesLast = 0;
            bool any = false;
            char buf[4096];
            for (;;) {
                auto n = read(sv[0], buf, sizeof buf);
                if (n <= 0) break;
                last = Clock::now();
                if (auto c = testing_support::cpuSecondsOf(pid); c > 0) {
                    cpuLast = c;
                    switchesLast = contextSwitchesOf(pid);
                }
                if (!any) {
                    first = last;
                    cpuFirst = cpuLast;
                    switchesFirst = switchesLast;
                }
                any = true;
            }
            sending += seconds(last - first);
            cpu += cpuLast - cpuFirst;
            switches += static_cast<double>(switchesLast - switchesFirst);
        });
        close(sv[0]);
    }
    return {cpu / sending, switches / sending};
}

// A caller whose keys come one character time apart (ten bits each), as a
// terminal behind a modem delivers them, and who reads all the door sends.
class PacedCaller {
public:
    PacedCaller(int socket, int baud, char key) : s_(socket) {
        thread_ = std::thread([this, baud, key] {
            onThePeersCore();
            prctl(PR_SET_TIMERSLACK, 1UL);  // the pace within microseconds, not the default 50
            auto charTime = std::chrono::nanoseconds(10'000'000'000LL / baud);
            auto begin = Clock::now();
            long sent = 0;
            std::string keys;
            while (!stop_) {
                long due = (Clock::now() - begin) / charTime + 1;
                if (due > sent) {
                    // Late (the sender's own wake-up): what is due goes at once.
                    keys.assign(static_cast<std::size_t>(due - sent), key);
                    if (send(s_, keys.data(), keys.size(), MSG_NOSIGNAL) <= 0) break;
                    sent = due;
                }
                char buf[4096];
                while (recv(s_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
                std::this_thread::sleep_until(begin + charTime * sent);
            }
        });
    }
    ~PacedCaller() {
        stop_ = true;
        thread_.join();
    }
    PacedCaller(const PacedCaller&) = delete;
    PacedCaller& operator=(const PacedCaller&) = delete;

private:
    int s_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The CPU and wake-ups of `pid` over 15 s, after a second for it to settle.
Busy busyOver15s(int pid) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto before = testing_support::cpuSecondsOf(pid);
    auto switches = contextSwitchesOf(pid);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(15));
    auto elapsed = seconds(Clock::now() - start);
    return {(testing_support::cpuSecondsOf(pid) - before) / elapsed,
            static_cast<double>(contextSwitchesOf(pid) - switches) / elapsed};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Keys one character time apart at a pause prompt (or, with `chat`, in a
// sysop chat that echoes each), the sysop's terminal attached: the door's CPU
// and wake-ups over 15 s, the median of three runs.
Busy pacedKeys(int baud, bool chat, int runs = 3) {
    std::vector<double> cpu, wakeups;
    for (int run = 0; run < runs; ++run) {
        TmuxDoor t;
        t.bbs.wisdomLines = {"1", "wait\x01here"};
        int port = remoteAt(t, baud);
        t.start();
        int s = dialDoor(port);
        t.waitFor("Space to Resume");
        if (chat) {
            t.tmux("send-keys F1");
            t.waitFor("How can I help you?");
        }
        drain(s, 300);
        {
            // A chat line of 80 characters without a space is emptied, so
            // every key is echoed as it is; at a pause prompt it does nothing.
            PacedCaller caller(s, baud, chat ? 'k' : 'x');
            auto b = busyOver15s(t.pid);
            cpu.push_back(b.cpuShare);
            wakeups.push_back(b.wakeups);
        }
        close(s);
    }
    return {median(cpu), median(wakeups)};
}

// What this machine charges any reader of the same paced keys, whatever it
// does with them: a process that only sleeps `every` and then takes what has
// come (echoing it, with `echo`), as the door reads a burst. Its CPU and
// wake-ups over 15 s, the median of three runs.
Busy pacedFloor(int baud, std::chrono::milliseconds every, bool echo, int runs = 3) {
    std::vector<double> cpu, wakeups;
    for (int run = 0; run < runs; ++run) {
        int port = testing_support::freeLoopbackPort();
        int listener = bindDoorAddress(port);
        if (listener < 0 || listen(listener, 1) != 0) return {};
        int pid = fork();
        if (pid == 0) {
            int s = accept(listener, nullptr, nullptr);
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[16384];
            for (;;) {
                std::this_thread::sleep_for(every);
                ssize_t n;
                while ((n = recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                    if (echo) (void)!send(s, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                if (n == 0) _exit(0);
            }
        }
        close(listener);
        int s = dialDoor(port);
        {
            PacedCaller caller(s, baud, 'x');
            auto b = busyOver15s(pid);
            cpu.push_back(b.cpuShare);
            wakeups.push_back(b.wakeups);
        }
        close(s);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return {median(cpu), median(wakeups)};
}

// Many headless nodes at a pause prompt at once, each with a caller on a TCP
// line (`tcp`) or in a local session: their CPU together, and the wake-ups
// per second of one node (the mean).
Busy manyNodesWaiting(int nodes, bool tcp) {
    std::vector<std::unique_ptr<SampleBbs>> bbses;
    std::vector<int> pids, ports, callers;
    for (int i = 0; i < nodes; ++i) {
        auto b = std::make_unique<SampleBbs>();
        b->wisdomLines = {"1", "wait\x01here"};
        b->setUser("timeLeft", "3600");
        if (tcp) {
            ports.push_back(testing_support::freeLoopbackPort());
            b->setUser("localMode", "0");
            b->setUser("baudRate", "115200");
            b->env["DOOR_COM2"] = "tcp-listen:127.0.0.1:" + std::to_string(ports.back());
        }
        b->writeFiles();
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(b->door.c_str()) != 0) _exit(127);
            clearenv();
            for (auto& [k, v] : b->env) setenv(k.c_str(), v.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(DOOR_BINARY, DOOR_BINARY, "1", static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
        bbses.push_back(std::move(b));
    }
    for (int port : ports) {
        callers.push_back(testing_support::dialLoopback(port));
        testing_support::readFrom(callers.back(), "Space to Resume");
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double before = 0, after = 0;
    long switchesBefore = 0, switchesAfter = 0;
    for (int pid : pids) {
        before += testing_support::cpuSecondsOf(pid);
        switchesBefore += contextSwitchesOf(pid);
    }
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (int pid : pids) {
        after += testing_support::cpuSecondsOf(pid);
        switchesAfter += contextSwitchesOf(pid);
    }
    auto elapsed = seconds(Clock::now() - start);
    for (int pid : pids) kill(pid, SIGTERM);
    for (int pid : pids) waitpid(pid, nullptr, 0);
    for (int c : callers) close(c);
    return {(after - before) / elapsed, static_cast<double>(switchesAfter - switchesBefore) / elapsed / nodes};
}

// From the caller's last byte to the door's end: the status door sends its
// screen and ends, and the caller reads as it comes (fd: a socket pair the
// host hands over, tcp: the door's own connection). Milliseconds, each run.
std::vector<double> endsAfterTheLastByte(bool tcp, int baud, int runs) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        SampleBbs bbs;
        bbs.setUser("localMode", "0");
        bbs.setUser("baudRate", std::to_string(baud));
        int port = testing_support::freeLoopbackPort();
        bbs.env["DOOR_COM2"] = tcp ? "tcp-listen:127.0.0.1:" + std::to_string(port) : "fd:3";
        bbs.writeFiles();
        int sv[2] = {-1, -1};
        if (!tcp) socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        bbs.run({"1"}, sv[1], [&](int pid) {
            int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            int s = tcp ? testing_support::dialLoopback(port) : sv[0];
            Clock::time_point last;
            char buf[4096];
            for (;;) {
                auto n = read(s, buf, sizeof buf);
                if (n <= 0) break;
                last = Clock::now();
            }
            pollfd p{exited, POLLIN, 0};
            poll(&p, 1, 10'000);
            ms.push_back(seconds(Clock::now() - last) * 1000.0);
            close(exited);
            close(s);
        });
    }
    return ms;
}

// Each group of rows; `door_bench GROUP...` runs only those named, for
// profiling the door while one runs (`flood` is the 115200 bit/s flood, 60 s).
void lineRateRows() {
    for (int baud : {2400, 9600, 38400, 115200})
        std::printf("| line rate at %d bit/s (received / line rate) | %.3f | 0.98 - 1.00 |\n", baud, lineRate(baud));
}

void waitingRows() {
    for (auto [remote, chat] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}})
        std::printf("| CPU waiting %s, %s, 10 s | %.2f %% of a core | under 1 %% |\n", chat ? "in an idle chat" : "at a pause prompt",
                    remote ? "remote (TCP)" : "local", 100.0 * waitingCpu(remote, chat));
    std::printf("| CPU waiting at a pause prompt, headless with door-view attached, 10 s | %.2f %% of a core | under 1 %% |\n",
                100.0 * waitingCpuWithViewer());
}

void echoRows() {
    auto echo = chatEcho();
    std::printf("| keystroke to echo in chat, TCP at 115200 bit/s | median %.2f ms, p99 %.2f ms | median under 0.5 ms, "
                "p99 under 2 ms |\n",
                echo.median, echo.p99);
}

// Against the rows of the chat's echo and the pause prompt's wait.
void lineInputRows() {
    auto [letters, erasures] = lineInputEcho();
    std::printf("| keystroke to echo in the one-liners door's line input, TCP at 115200 bit/s | median %.2f ms, p99 "
                "%.2f ms | as in chat: median under 0.5 ms, p99 under 2 ms |\n",
                letters.median, letters.p99);
    std::printf("| Backspace, 20 ms after the letter's echo, to the end of its seven-byte erase there (0.61 ms of line time) | median %.2f ms, p99 %.2f "
                "ms | as chat's Backspace: under 5 ms |\n",
                erasures.median, erasures.p99);
    std::printf("| CPU waiting at the one-liners door's line prompt, remote (TCP), 10 s | %.2f %% of a core | as at a "
                "pause prompt: under 1 %% |\n",
                100.0 * lineInputWaitingCpu());
}

void localRows() {
    auto run = localRun();
    std::printf("| local status door run, headless: start to end | %.1f ms (median of 20) | under 20 ms |\n", run.ms);
    std::printf("| local status door run: peak memory | %.1f MB | under 8 MB |\n", static_cast<double>(run.peakKb) / 1024.0);
}

void floodRows() {
    // The door reads a flood at up to 2 MB a second whatever the line's rate.
    for (auto [baud, goal] : {std::pair{115200, "under 3 %"}, {9600, "under 1 %"}}) {
        auto b = floodAtPause(baud, 20);
        std::printf("| CPU while a caller floods a pause prompt at %d bit/s (TCP, telnet), 20 s | %.2f %% of a core, "
                    "%.0f wake-ups/s | %s, a few hundred wake-ups/s |\n",
                    baud, 100.0 * b.cpuShare, b.wakeups, goal);
    }
}

void sendRows() {
    auto send = sendingAtFullSpeed(115200);
    std::printf("| CPU while the door sends at 115200 bit/s to a caller who reads, per second of sending | %.2f %% of a "
                "core, %.0f wake-ups/s | under 2 %% |\n",
                100.0 * send.cpuShare, send.wakeups);
}

void nodesRows() {
    auto local = manyNodesWaiting(255, false);
    std::printf("| 255 nodes waiting at a pause prompt, headless, all together, 10 s | %.3f of a core | under 0.2 |\n",
                local.cpuShare);
    auto tcp = manyNodesWaiting(255, true);
    std::printf("| 255 nodes waiting at a pause prompt on TCP lines (a caller each), headless, all together, 10 s | "
                "%.3f of a core | under 0.1 |\n",
                tcp.cpuShare);
    std::printf("| wake-ups per second of one of them, a node that waits for a key | %.1f | 2 at most |\n", tcp.wakeups);
}

// Keys as a terminal behind a modem sends them.
void pacedRows() {
    for (auto [baud, chat, goal] : {std::tuple{115200, false, "under 1.5 %"}, {115200, true, "under 2 %"},
                                    {9600, false, "under 0.5 %"}}) {
        auto b = pacedKeys(baud, chat);
        std::printf("| keys one character time apart %s, TCP at %d bit/s, 15 s (median of 3) | %.2f %% of a core, "
                    "%.0f wake-ups/s | %s |\n",
                    chat ? "in a sysop chat (each echoed)" : "at a pause prompt", baud, 100.0 * b.cpuShare, b.wakeups,
                    goal);
    }
}

// The same for sending: a process that only writes what the line carries
// at `baud` every `every` to a reader on a socket pair, for 5 s.
Busy sendFloor(int baud, std::chrono::milliseconds every) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    int pid = fork();
    if (pid == 0) {
        close(sv[0]);
        std::string batch(static_cast<std::size_t>(baud / 10 * every.count() / 1000), 'x');
        auto next = Clock::now();
        for (int i = 0; i < 5000 / every.count(); ++i) {
            next += every;
            std::this_thread::sleep_until(next);
            (void)!write(sv[1], batch.data(), batch.size());
        }
        _exit(0);
    }
    close(sv[1]);
    char buf[4096];
    double cpu = 0;
    long switches = 0;
    while (read(sv[0], buf, sizeof buf) > 0) {
        cpu = std::max(cpu, testing_support::cpuSecondsOf(pid));
        switches = std::max(switches, contextSwitchesOf(pid));
    }
    close(sv[0]);
    waitpid(pid, nullptr, 0);
    return {cpu / 5.0, static_cast<double>(switches) / 5.0};
}

// A process that only sleeps `every` at a time, for 5 s: what one wake-up
// costs here.
Busy sleepFloor(std::chrono::milliseconds every) {
    int pid = fork();
    if (pid == 0) {
        auto next = Clock::now();
        for (int i = 0; i < 5000 / every.count(); ++i) std::this_thread::sleep_until(next += every);
        pause();
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    Busy b{testing_support::cpuSecondsOf(pid) / 5.0, static_cast<double>(contextSwitchesOf(pid)) / 5.0};
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return b;
}

// The floor under the paced and sending rows: the same bytes taken or given
// by a process that does nothing else, as often as the door does.
void floorRows() {
    for (auto [baud, every, echo] : {std::tuple{115200, 16, false}, {115200, 64, false}, {115200, 16, true},
                                     {9600, 33, false}, {9600, 64, false}}) {
        auto b = pacedFloor(baud, std::chrono::milliseconds(every), echo);
        std::printf("| a reader that only takes keys one character time apart%s every %d ms, TCP at %d bit/s, 15 s "
                    "(median of 3) | %.2f %% of a core, %.0f wake-ups/s | |\n",
                    echo ? " and echoes them," : "", every, baud, 100.0 * b.cpuShare, b.wakeups);
    }
    for (int every : {4, 16}) {
        auto b = sleepFloor(std::chrono::milliseconds(every));
        std::printf("| a process that only sleeps %d ms at a time, 5 s | %.2f %% of a core, %.0f wake-ups/s | |\n", every,
                    100.0 * b.cpuShare, b.wakeups);
    }
    for (int every : {4, 16}) {
        auto b = sendFloor(115200, std::chrono::milliseconds(every));
        std::printf("| a writer that only sends 115200 bit/s in a write every %d ms to a reader (socket pair), 5 s | "
                    "%.2f %% of a core, %.0f wake-ups/s | |\n",
                    every, 100.0 * b.cpuShare, b.wakeups);
    }
}

void endRows() {
    for (bool tcp : {false, true}) {
        std::vector<double> all;
        for (int baud : {9600, 115200}) {
            auto ms = endsAfterTheLastByte(tcp, baud, 4);
            all.insert(all.end(), ms.begin(), ms.end());
        }
        std::sort(all.begin(), all.end());
        std::printf("| the door's end after the caller's last byte, %s at 9600 and 115200 bit/s, 8 runs | median %.1f ms, "
                    "max %.1f ms | a few milliseconds |\n",
                    tcp ? "tcp: (the door's own connection: the caller's acknowledgement)" : "fd: (a socket pair)",
                    all[all.size() / 2], all.back());
    }
}

// The busy rows beside their floors, one of each in turn, BENCH_REPS
// times (3 unless set): the door's CPU as a ratio to its floor's, each rep
// and the median.
void ratioRows() {
    const char* r = std::getenv("BENCH_REPS");
    int reps = r ? std::atoi(r) : 3;
    struct Row {
        const char* name;
        std::function<Busy()> door, floor;
        const char* goal;
        std::vector<double> doorCpu, floorCpu, ratios;
    };
    using ms = std::chrono::milliseconds;
    std::vector<Row> rows{
        {"keys paced at 115200 bit/s at a pause prompt / a reader every 16 ms", [] { return pacedKeys(115200, false, 1); },
         [] { return pacedFloor(115200, ms(16), false, 1); }, "1.2 at most"},
        {"keys paced at 9600 bit/s at a pause prompt / a reader every 33 ms", [] { return pacedKeys(9600, false, 1); },
         [] { return pacedFloor(9600, ms(33), false, 1); }, "1.5 at most"},
        {"keys paced at 115200 bit/s in a chat, each echoed / a reader that echoes every 16 ms",
         [] { return pacedKeys(115200, true, 1); }, [] { return pacedFloor(115200, ms(16), true, 1); }, "1.75 at most"},
        {"sending a screen at 115200 bit/s / a writer every 4 ms", [] { return sendingAtFullSpeed(115200); },
         [] { return sendFloor(115200, ms(4)); }, "1.25 at most"},
    };
    for (int rep = 0; rep < reps; ++rep)
        for (auto& row : rows) {
            auto d = row.door(), f = row.floor();
            row.doorCpu.push_back(100.0 * d.cpuShare);
            row.floorCpu.push_back(100.0 * f.cpuShare);
            row.ratios.push_back(d.cpuShare / f.cpuShare);
            std::fprintf(stderr, "%s: %.2f %% (%.0f/s) / %.2f %% (%.0f/s) = %.2f\n", row.name, 100.0 * d.cpuShare,
                         d.wakeups, 100.0 * f.cpuShare, f.wakeups, d.cpuShare / f.cpuShare);
        }
    auto list = [](std::vector<double> v) {
        std::string out;
        for (auto x : v) out += (out.empty() ? "" : ", ") + std::to_string(x).substr(0, 4);
        return out;
    };
    for (auto& row : rows)
        std::printf("| %s, %d reps | door %.2f %%, floor %.2f %% (medians); ratio %.2f (each: %s) | %s |\n", row.name, reps,
                    median(row.doorCpu), median(row.floorCpu), median(row.ratios), list(row.ratios).c_str(), row.goal);
}

void longFlood() {
    auto b = floodAtPause(115200, 60);
    std::printf("| flood at 115200 bit/s, 60 s | %.2f %% of a core, %.0f wake-ups/s | |\n", 100.0 * b.cpuShare, b.wakeups);
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, void (*)()> groups[] = {
        {"rate", lineRateRows}, {"waiting", waitingRows}, {"echo", echoRows},   {"line", lineInputRows},
        {"local", localRows},   {"floods", floodRows},    {"send", sendRows},   {"nodes", nodesRows},
        {"paced", pacedRows},   {"floor", floorRows},     {"end", endRows},     {"ratios", ratioRows}, {"flood", longFlood}};
    std::printf("| measure | result | goal |\n|---|---|---|\n");
    for (auto& [name, rows] : groups) {
        bool wanted = argc == 1 ? std::string(name) != "flood" && std::string(name) != "ratios" : false;
        for (int i = 1; i < argc; ++i) wanted |= std::string(argv[i]) == name;
        if (!wanted) continue;
        rows();
        std::fflush(stdout);
    }
    return 0;
}
