// A telnet caller's bytes through the whole door: a socket on the host side
// with the telnet protocol on, the UART on COM2, the driver and the kit's
// start-up, then the door's input poll (where the status door's pauses wait)
// until the caller has hung up and the carrier has dropped. Whatever the
// caller sends, the heap the door holds for it stays under a fixed bound.
//
// The caller sends all it has, reading what came only when the door has
// taken nothing for a while, then reads the rest and hangs up. The first byte
// picks the rest: bit 0 starts a sysop chat, so what the caller types is
// echoed back through the protocol; 0xA5 sends the bytes over and over, a
// storm of up to half a megabyte in a fifth of a second.
#include <sanitizer/allocator_interface.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/input_poll.h"
#include "fuzz/door_harness.h"
#include "pc/keyboard.h"
#include "pc/lines/host_line.h"
#include "pc/uart.h"
#include "serial/serial_driver.h"

namespace {

constexpr std::size_t heapBound = 256 * 1024;
constexpr std::size_t stormBytes = 512 * 1024;
// The caller sends for this long at most: time enough for a storm of
// negotiations to fill the door, too short for one of data bytes to keep it
// busy at the line's rate.
constexpr pc::Nanos sendingTime = pc::nanosPerSecond / 5;
constexpr std::uint8_t stormMark = 0xA5;  // a byte mutations seldom pick
constexpr std::uint8_t f1Scan = 59;
// The smallest socket buffers the host gives, so what the door cannot send
// stays in the door rather than in the kernel.
constexpr int socketBuffer = 4096;
// Idles in a row the caller waits for the door to take more before it reads.
constexpr int patience = 8;

fuzzing::ScratchBbs telnetBbs() {
    auto b = fuzzing::scratchBbs();
    fuzzing::setUser(b.user, "localMode", "0");
    fuzzing::setUser(b.user, "timeLeft", "3600");
    return b;
}

struct Caller {
    int fd = -1;
    std::string bytes;    // what it sends, repeated to fill a socket buffer
    std::size_t pattern;  // the length of one repetition
    std::size_t sent = 0, total = 0;
    pc::Nanos stopAt = 0;
    bool hungUp = false;
    int stuck = 0;  // idles in a row in which the door took nothing

    void drain() const {
        char buf[4096];
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    void act() {
        bool moved = false;
        if (pc::now() >= stopAt) total = std::min(total, sent);
        while (sent < total) {
            auto at = sent % pattern;
            auto n = std::min(bytes.size() - at, total - sent);
            auto put = send(fd, bytes.data() + at, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
            moved = true;
        }
        stuck = moved ? 0 : stuck + 1;
        if (sent < total) {
            if (stuck >= patience) drain();
            return;
        }
        drain();
        if (!hungUp) shutdown(fd, SHUT_WR);
        hungUp = true;
    }
};

std::size_t heapNow() { return __sanitizer_get_current_allocated_bytes(); }

// Out of the fuzzer's sight, so that it does not learn the mark and spend
// its time on storms.
__attribute__((noinline, no_sanitize("coverage"))) bool isStorm(const std::uint8_t* data) {
    return data[0] == stormMark;
}

// One call on a fresh machine; false when the door held more than the bound.
bool call(const std::uint8_t* data, std::size_t size, bool storm) {
    static const auto bbs = telnetBbs();
    bbs.write();
    fuzzing::freshMachine();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    for (int fd : fds) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer);
    }
    Caller caller;
    caller.fd = fds[1];
    caller.bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    caller.pattern = caller.bytes.size();
    caller.total = caller.pattern;
    if (storm) {
        caller.total = stormBytes;
        while (caller.bytes.size() < socketBuffer) caller.bytes.append(caller.bytes, 0, caller.pattern);
    }
    caller.stopAt = pc::now() + sendingTime;

    auto baseline = heapNow();
    std::size_t peak = 0;
    {
        pc::HostLineSetup s;
        s.inFd = s.outFd = fds[0];
        s.kind = pc::HostKind::socket;
        s.telnet = true;
        pc::Uart com2(pc::UartKind::u16550A, 0x2F8, 3, std::make_unique<pc::HostLine>(s));
        serial::initSerialDriver();
        fuzzing::idleAtLeast(fuzzing::fifoAtFullSpeed);
        fuzzing::whenIdle([&] {
            caller.act();
            peak = std::max(peak, heapNow());
            // What an idle on the real clock does: wake the line when its
            // descriptors are ready.
            std::vector<pollfd> ready;
            com2.addPollFds(ready);
            if (poll(ready.data(), ready.size(), 0) > 0) com2.hostReady();
            return !caller.hungUp;
        });
        fuzzing::runDoor([&] {
            session::doorKitInit();
            if (data[0] & 1) pc::pushScan(f1Scan);
            // The door ends when the carrier drops after the caller's end.
            for (;;) sysop::pollInput();
        });
        peak = std::max(peak, heapNow());
        fuzzing::whenIdle(nullptr);
        close(caller.fd);  // the door's side finds the caller gone at once
    }
    if (peak <= baseline + heapBound) return true;
    std::fprintf(stderr, "telnet door: the door held %zu bytes for a caller who sent %zu\n", peak - baseline,
                 caller.sent);
    return false;
}

// A storm runs the code any other call runs, only longer: in a child process,
// whose coverage the fuzzer never sees, so that it keeps no storm in its
// corpus.
bool stormInChild(const std::uint8_t* data, std::size_t size) {
    fuzzing::scratchBbs();  // made here, so that this process removes it at its end
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) _exit(call(data, size, true) ? 0 : 1);  // _exit: the scratch folder is the parent's
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    if (!(isStorm(data) ? stormInChild(data, size) : call(data, size, false))) std::abort();
    return 0;
}

