// The hot paths, in process on the emulated PC with the manual clock:
// the colour-code writer per character, and the interrupt service per
// character sent and received.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/sysop/direct_video.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/clock.h"
#include "pc/heap.h"
#include "pc/lines/loopback_line.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "pc/uart.h"
#include "serial/port_operations.h"
#include "serial/serial_driver.h"
#include "tests/support/fresh_door.h"

namespace {

void freshMachine() {
    testing_support::resetEverything();
    sysop::videoInit();
}

void WriteTextPerCharacter(benchmark::State& state) {
    freshMachine();
    auto& d = session::door();
    d.user.localMode = 1;
    d.termMode = "ANS";
    d.windowBottom = 25;
    d.cursorX = d.cursorY = 1;
    const Text line = "@X0F| @X0BNODE@X01: @X0E7  @X01 | plain text of a statistics row, 79 wide at most...\r\n";
    for (auto _ : state) terminal::writeText(line);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(WriteTextPerCharacter);

struct Port {
    pc::LoopbackLine* line;
    std::unique_ptr<pc::Uart> uart;
    serial::PortHandle h = nullptr;
    Port() {
        freshMachine();
        auto l = std::make_unique<pc::LoopbackLine>();
        line = l.get();
        uart = std::make_unique<pc::Uart>(pc::UartKind::u16550A, 0x2F8, 3, std::move(l));
        serial::initSerialDriver();
        serial::portOps.openPort(h, 1, 4096, 4096);
        serial::portOps.setLineParams(h, 115200, 0, 8, 1);
    }
};

void InterruptServicePerCharacterSent(benchmark::State& state) {
    Port p;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) serial::portOps.putChar(p.h, 'x');
        while (p.h->txCount > 0) {
            pc::advanceClock(p.uart->charTime());
            pc::safePoint();
        }
        p.line->clearSent();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(InterruptServicePerCharacterSent);

void InterruptServicePerCharacterReceived(benchmark::State& state) {
    Port p;
    std::uint8_t ch;
    for (auto _ : state) {
        p.line->putOnWire(std::string(64, 'y'));
        for (int i = 0; i < 64; ++i) {
            pc::advanceClock(p.uart->charTime());
            pc::safePoint();
        }
        while (serial::portOps.charReady(p.h)) serial::portOps.getChar(p.h, ch);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(InterruptServicePerCharacterReceived);

}  // namespace

BENCHMARK_MAIN();
