// Small host helpers for whole-program tests and benchmarks.
#pragma once
#include <functional>
#include <string>

namespace testing_support {

// Runs a shell command and returns what it printed.
std::string shell(const std::string& command);
// A loopback TCP port nobody listens on now.
int freeLoopbackPort();
// A TCP socket bound to 127.0.0.1:port (SO_REUSEADDR), not yet listening,
// or -1.
int bindLoopback(int port);
// Connects to 127.0.0.1:port, trying for a few seconds while the door starts.
int dialLoopback(int port);
// Reads until the peer closes, or `until` appears, or 20 seconds pass.
std::string readFrom(int fd, const std::string& until = "");
// What `fd` has to read now: until nothing more comes for 100 ms.
std::string readWaiting(int fd);
// Time a running process has spent on a CPU so far, all its threads, from
// the scheduler (/proc/PID/task/*/schedstat).
double cpuSecondsOf(int pid);
// Runs `body` as on a full disk: no file may grow past `bytes` (a write past
// it fails with EFBIG instead of raising SIGXFSZ).
void withFileSizeLimit(unsigned long bytes, const std::function<void()>& body);
// A folder on a disk of its own with room for `bytes` (a tmpfs, in a mount
// namespace this test process takes for itself), as long as it lives: a
// full disk for the door. Root only; mounted() is false where it cannot be
// had, and the test skips.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, unsigned long bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};
// Whether the child `pid` (not yet reaped) ends within `seconds`; one that
// does not is killed, so that a test never hangs on it.
bool endsWithin(int pid, int seconds);
// A figure in kB from /proc/PID/status, such as VmHWM (the peak resident
// set), or -1.
long statusKb(int pid, const std::string& field);

}  // namespace testing_support
