/*
 * Gives tests their grip on the Linux host: commands, loopback sockets, another process's figures
 * under /proc, and disks or files that run full. A port number from one helper can be bound or
 * dialled by the others, and the descriptors they return are the caller's to close. Waiting is
 * done in short polls or sleeps. The file size limit and the mounts act on the whole process, so
 * they are undone when the body or the object ends.
 */
#include "tests/support/host_tools.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace testing_support {

// Returns standard output only; the exit status is dropped, and a pipe that cannot be opened gives
// an empty string.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

int freeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which makes the kernel pick a free one; getsockname then tells
    // which.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The socket is bound but not yet listening. Close-on-exec keeps it out of programs the test
// starts.
int bindLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without this, connections of an earlier run still in TIME_WAIT could make the bind fail.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int dialLoopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A server just started may not listen yet: refused tries are repeated for about 3 seconds
    // (300 times 10 ms). Each takes a new socket, as one whose connect failed cannot be relied on
    // for another.
    for (int i = 0; i < 300; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Reads until the peer closes, or `until` appears, or 20 seconds pass.
std::string readFrom(int fd, const std::string& until) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at its deadline even when the peer stays
        // silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        // The search covers everything read so far, so a marker split over two reads is found;
        // bytes after it may be returned too.
        if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
}

// Takes what is there and what follows until the line has been quiet for 100 ms or the peer
// closes.
std::string readWaiting(int fd) {
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

double cpuSecondsOf(int pid) {
    // The scheduler's own count, in nanoseconds: the clock ticks of
    // /proc/PID/stat miss most of a door's short wake-ups.
    namespace fs = std::filesystem;
    double seconds = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "schedstat");
        long long onCpu = 0;
        // The first number in schedstat is time on the CPU. A thread that ended since the listing
        // fails to read and adds nothing.
        if (f >> onCpu) seconds += static_cast<double>(onCpu) / 1e9;
    }
    return seconds;
}

void withFileSizeLimit(unsigned long bytes, const std::function<void()>& body) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privilege. With SIGXFSZ
    // ignored beforehand, a write past the limit fails with EFBIG instead of killing the test.
    small.rlim_cur = bytes;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

SmallDisk::SmallDisk(const std::string& folder, unsigned long bytes) : folder_(folder) {
    if (geteuid() != 0) return;
    // Once for the process: its mounts are then its own, and the machine's stay as they are.
    static bool own = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // A full tmpfs refuses writes with ENOSPC. Its size is rounded up to whole pages: 5000 bytes
    // become 8192 where a page is 4096.
    mounted_ = own && mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            ("size=" + std::to_string(bytes) + ",mode=0755").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Detaching works even while files on the disk are still open.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool endsWithin(int pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), {});
        // The program's name stands in parentheses and may itself hold a ")", so the last one is
        // sought; the state letter is two characters on. Z, a process ended but not yet reaped,
        // counts as ended.
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    return false;
}

// For a line such as "VmRSS:  1234 kB" the field "VmRSS" gives 1234. The colon keeps a name from
// matching a longer one, and a missing process or field gives -1.
long statusKb(int pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

}  // namespace testing_support
