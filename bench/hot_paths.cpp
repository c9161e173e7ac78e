// The hot paths, in process on the emulated PC with the manual clock:
// the colour-code writer per character, the interrupt service per
// character sent and received, and a door at its pause prompt taking keys
// one character time apart, and the keys a second the main flow takes at a
// pause prompt and in a chat when they wait for it.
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
#include "serial/tick_timer.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/chat.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/dos.h"
#include "tests/support/fresh_door.h"
#include "tests/support/sample_bbs.h"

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

// The door kit started for a remote caller on COM2 at 115200 bit/s, as the
// program starts it.
struct RemoteDoor {
    testing_support::SampleBbs bbs;
    pc::LoopbackLine* line = nullptr;
    std::unique_ptr<pc::Uart> uart;
    RemoteDoor() {
        freshMachine();
        setenv("DOOR_DRIVE_C", bbs.root.path.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        bbs.setUser("localMode", "0");
        bbs.setUser("baudRate", "115200");
        bbs.setUser("timeLeft", "3600");
        bbs.writeFiles();
        auto l = std::make_unique<pc::LoopbackLine>();
        line = l.get();
        uart = std::make_unique<pc::Uart>(pc::UartKind::u16550A, 0x2F8, 3, std::move(l));
        pc::setCommandLine({"door", "1"});
        console::init();
        sysop::videoInit();
        serial::initSerialDriver();
        session::doorKitInit();
    }
    serial::PortHandle port() const { return session::door().portHandle; }
    // `keys` put on the wire at the line rate and taken by the interrupt
    // service into the driver's ring while the main flow waits elsewhere.
    void received(const std::string& keys) {
        auto before = port()->rxCount;
        line->putOnWire(keys);
        while (port()->rxCount < before + keys.size()) pc::idle();
    }
};

// A caller's keys one character time apart, as the host line hands them
// over (what came in 16 ms at a time), at the pause prompt's poll: the
// interrupt service, the polls and the machine's catching up, per key.
void PollPerKeyAtTheLineRate(benchmark::State& state) {
    RemoteDoor door;
    const std::string keys(184, 'x');  // 16 ms at 115200 bit/s
    auto waiting = [&] {
        pc::Nanos since = 0;
        return door.port()->rxCount > 0 || door.line->receiveWaiting(since);
    };
    for (auto _ : state) {
        door.line->offer(keys);
        do sysop::pollInput();
        while (waiting());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(PollPerKeyAtTheLineRate);

// 800 keys in the driver's ring (and what ends the wait): how many keys a
// second the main flow takes when they wait for it.
void KeysTakenAtAPausePrompt(benchmark::State& state) {
    RemoteDoor door;
    const std::string keys = std::string(800, 'x') + " ";
    for (auto _ : state) {
        state.PauseTiming();
        door.received(keys);
        state.ResumeTiming();
        terminal::pausePrompt();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(KeysTakenAtAPausePrompt)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same in a sysop chat that echoes every key (a line without a space is
// emptied at 80 characters), ended by the caller's EXIT; the echo leaving at
// the line rate is not counted.
void KeysTakenInAChat(benchmark::State& state) {
    RemoteDoor door;
    const std::string keys = std::string(800, 'k') + "\rEXIT\r";
    for (auto _ : state) {
        state.PauseTiming();
        door.received(keys);
        session::door().chatActive = true;
        state.ResumeTiming();
        sysop::sysopChat();
        state.PauseTiming();
        serial::waitOutputDrained(door.port(), 100);  // the echo leaves at the line rate
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(KeysTakenInAChat)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
