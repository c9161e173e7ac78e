// Seeded workloads on the manual clock: a caller typing back to back at the
// line rate while the door sends and the modem lines change under it. The
// caller's XONs (and each CTS change) with output queued have the interrupt
// service send at once and wait for the holding register, also while the
// machine catches up on what fell due as it slept; nothing of either
// direction is lost, on UARTs without a FIFO at the rates where one
// character time is shortest.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/lines/line.h"
#include "serial/flow_control.h"
#include "serial/port_operations.h"
#include "serial/tick_timer.h"
#include "tests/support/serial_fixture.h"

namespace {

using pc::UartKind;
using serial::portOps;

struct Workload {
    const char* name;
    UartKind kind;
    std::int32_t baud;
    unsigned seed;
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

// Where two texts part, or npos when they are the same.
std::size_t mismatchAt(const std::string& a, const std::string& b) {
    if (a == b) return std::string::npos;
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

class SeededWorkload : public testing_support::SerialFixture, public testing::WithParamInterface<Workload> {};

TEST_P(SeededWorkload, LosesNothing) {
    auto w = GetParam();
    auto& u = addUart(w.kind, 1);
    openAt(1, w.baud);
    std::mt19937 rng(w.seed);
    auto randomText = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(rng() & 0xFF);
        return s;
    };
    // The caller's XOFF and XON stop and start the door's sending; each XON
    // with output queued sends at once from the interrupt service.
    serial::setSoftwareFlow(port, true, 900, 100, serial::swFlowObeyRemote);
    std::string typed, wire;
    while (typed.size() < 3000) {
        auto c = static_cast<char>(rng() & 0xFF);
        if (c == '\x11' || c == '\x13') continue;
        typed += c;
        wire += c;
        if (rng() % 32 == 0) wire += rng() % 8 ? "\x11" : "\x13";
    }
    wire += '\x11';
    const std::string shown = randomText(3000);
    u.line->putOnWire(wire);
    std::string got;
    std::size_t next = 0;
    int errors = 0;
    bool cts = true;
    auto limit = pc::now() + 60 * pc::nanosPerSecond;
    while ((got.size() < typed.size() || u.line->sent().size() < shown.size()) && pc::now() < limit) {
        switch (rng() % 8) {
        case 0:
            cts = !cts;
            u.line->setInputs(static_cast<std::uint8_t>((cts ? pc::lineCts : 0) | pc::lineDsr | pc::lineDcd));
            break;
        case 1:
        case 2:
            for (auto n = rng() % 20; n > 0 && next < shown.size() && serial::outputRoom(port) > 0; --n)
                portOps.putChar(port, static_cast<std::uint8_t>(shown[next++]));
            break;
        default:
            // Waiting as a door's poll does: looks that find nothing idle the machine.
            for (auto n = rng() % 12; n > 0 && !portOps.charReady(port); --n) serial::currentTicks();
            break;
        }
        while (portOps.charReady(port)) {
            std::uint8_t ch;
            portOps.getChar(port, ch);
            if (serial::comResult != 0) ++errors;
            got += static_cast<char>(ch);
        }
    }
    EXPECT_EQ(mismatchAt(got, typed), std::string::npos) << "received " << got.size() << " of " << typed.size();
    EXPECT_EQ(errors, 0) << "overruns or overflows";
    auto sent = u.line->sentText();
    EXPECT_EQ(mismatchAt(sent, shown), std::string::npos) << "sent " << sent.size() << " of " << shown.size();
}

INSTANTIATE_TEST_SUITE_P(, SeededWorkload,
                         testing::Values(Workload{"u16450_115200_seed1", UartKind::u16450, 115200, 1},
                                         Workload{"u16450_57600_seed2", UartKind::u16450, 57600, 2},
                                         Workload{"u8250B_115200_seed3", UartKind::u8250B, 115200, 3},
                                         Workload{"u8250B_57600_seed4", UartKind::u8250B, 57600, 4},
                                         Workload{"u16550AFifoOff_115200_seed5", UartKind::u16550A, 115200, 5},
                                         Workload{"u16550AFifoOff_57600_seed6", UartKind::u16550A, 57600, 6}),
                         [](auto& i) { return std::string(i.param.name); });

}  // namespace
