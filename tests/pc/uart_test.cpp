#include "pc/uart.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/uart_bench.h"

namespace {

using pc::inPort;
using pc::outPort;
using pc::UartKind;

constexpr std::uint16_t B = 0x2F8;

class UartTest : public testing_support::FreshMachine {
protected:
    testing_support::UartOnLoopback u;
    void attach(UartKind kind) { u = testing_support::attachUart(kind, B, 3); }
    void setRate(std::uint16_t divisor, std::uint8_t lcr = 0x03) {
        outPort(B + 3, 0x80);
        outPort(B + 0, static_cast<std::uint8_t>(divisor));
        outPort(B + 1, static_cast<std::uint8_t>(divisor >> 8));
        outPort(B + 3, lcr);
    }
    void run(pc::Nanos d) {
        pc::advanceClock(d);
        pc::safePoint();
    }
};

struct KindCase {
    UartKind kind;
    bool scratch;
    std::uint8_t fifoBits;
};

const char* kindName(UartKind k) {
    switch (k) {
    case UartKind::u8250B: return "u8250B";
    case UartKind::u16450: return "u16450";
    case UartKind::u16550: return "u16550";
    case UartKind::u16550A: return "u16550A";
    }
    return "unknown";
}

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << kindName(c.kind) << ": scratch " << (c.scratch ? "yes" : "no") << ", FIFO bits 0x" << std::hex
        << int{c.fifoBits} << std::dec;
}

class UartKinds : public UartTest, public testing::WithParamInterface<KindCase> {};

TEST_P(UartKinds, ScratchRegisterAndFifoIdentification) {
    auto c = GetParam();
    attach(c.kind);
    outPort(B + 7, 0x5A);
    EXPECT_EQ(inPort(B + 7) == 0x5A, c.scratch);
    outPort(B + 2, 0xC1);
    EXPECT_EQ(inPort(B + 2) & 0xC0, c.fifoBits);
    outPort(B + 3, 0x80);
    EXPECT_EQ(inPort(B + 2) & 0xC0, c.fifoBits) << "DLAB does not touch offset 2";
    EXPECT_EQ(inPort(B + 1) & 0xF0, 0);
}

INSTANTIATE_TEST_SUITE_P(, UartKinds,
                         testing::Values(KindCase{UartKind::u8250B, false, 0x00}, KindCase{UartKind::u16450, true, 0x00},
                                         KindCase{UartKind::u16550, true, 0x80},
                                         KindCase{UartKind::u16550A, true, 0xC0}),
                         [](auto& i) { return std::string(kindName(i.param.kind)); });

TEST_F(UartTest, ResetStateAndLoopbackModemLines) {
    attach(UartKind::u16550A);
    EXPECT_EQ(inPort(B + 1), 0);
    EXPECT_EQ(inPort(B + 2), 0x01);
    EXPECT_EQ(inPort(B + 5), 0x60);
    outPort(B + 4, 0x10 | 0x01);  // loopback with DTR
    EXPECT_EQ(inPort(B + 6) & 0xF0, 0x20) << "DTR shows as DSR";
    EXPECT_FALSE(u.line->dtr()) << "the line's DTR is inactive in loopback";
    outPort(B + 4, 0x10 | 0x0A);
    auto msr = inPort(B + 6);
    EXPECT_EQ(msr & 0xF0, 0x90) << "RTS as CTS, OUT2 as DCD";
    EXPECT_EQ(msr & 0x0B, 0x0B) << "with their delta bits";
    EXPECT_EQ(inPort(B + 6) & 0x0F, 0) << "reading clears the deltas";
}

TEST_F(UartTest, IirPriorityWalkClearingOneCauseAtATime) {
    attach(UartKind::u16450);
    setRate(12);
    outPort(B + 1, 0x0F);
    u.line->putOnWire("x", 0x08);  // a framing error
    u.line->setInputs(pc::lineDsr | pc::lineDcd);  // CTS drops: a modem status cause
    run(2 * pc::nanosPerSecond / 1000);
    EXPECT_EQ(inPort(B + 2), 0x06);
    inPort(B + 5);
    EXPECT_EQ(inPort(B + 2), 0x04);
    EXPECT_EQ(inPort(B + 2), 0x04) << "reading IIR does not clear received data";
    inPort(B + 0);
    EXPECT_EQ(inPort(B + 2), 0x02) << "THR empty was left pending by the higher causes";
    EXPECT_EQ(inPort(B + 2), 0x00) << "the IIR read that reported it cleared it";
    inPort(B + 6);
    EXPECT_EQ(inPort(B + 2), 0x01);
}

TEST_F(UartTest, ThrEmptyLatch) {
    attach(UartKind::u16450);
    setRate(12);
    outPort(B + 1, 0x02);
    EXPECT_EQ(inPort(B + 2), 0x02) << "enabling it with THR empty raises it";
    EXPECT_EQ(inPort(B + 2), 0x01);
    outPort(B + 0, 'a');
    outPort(B + 0, 'b');
    EXPECT_EQ(inPort(B + 2), 0x01) << "a write clears it; THR holds b";
    run(u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0x02) << "back one character later";
    outPort(B + 1, 0x00);
    outPort(B + 1, 0x02);
    EXPECT_EQ(inPort(B + 2), 0x02);
}

TEST_F(UartTest, IrqReachesTheControllerOnlyThroughOut2) {
    attach(UartKind::u16550A);
    static int calls = 0;
    calls = 0;
    pc::setVector(0x0B, [] {
        ++calls;
        pc::inPort(B + 2);
        pc::outPort(0x20, 0x20);
    });
    pc::outPort(0x21, 0x00);
    outPort(B + 1, 0x02);
    pc::safePoint();
    EXPECT_EQ(calls, 0);
    outPort(B + 4, 0x08);
    EXPECT_EQ(calls, 1) << "OUT2 going on while a cause is pending is an edge";
}

TEST_F(UartTest, ReArmToggleGivesTheEdgeThatAPendingCauseLacks) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 2, 0x01);
    static int calls = 0;
    static bool toggle = false;
    static testing_support::UartOnLoopback* self = nullptr;
    calls = 0;
    self = &u;
    pc::setVector(0x0B, [] {
        ++calls;
        pc::inPort(B + 2);
        if (calls == 1) {
            // A second byte arrives while the first is being served: the
            // output never drops, so there is no new edge.
            self->line->putOnWire("b");
            pc::advanceClock(self->uart->charTime());
            pc::inPort(B + 5);
        }
        pc::inPort(B + 0);
        pc::outPort(0x20, 0x20);
        if (toggle) {
            pc::outPort(B + 1, 0);
            pc::outPort(B + 1, 0x01);
        }
    });
    pc::outPort(0x21, 0x00);
    outPort(B + 1, 0x01);
    outPort(B + 4, 0x08);
    for (bool t : {false, true}) {
        calls = 0;
        toggle = t;
        while (inPort(B + 5) & 0x01) inPort(B + 0);
        outPort(B + 1, 0);
        outPort(B + 1, 0x01);
        u.line->putOnWire("a");
        run(u.uart->charTime());
        run(u.uart->charTime());
        EXPECT_EQ(calls, t ? 2 : 1) << (t ? "with" : "without") << " the IER toggle";
    }
}

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 1, 0x01);
    for (auto [fcr, level] : {std::pair{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}}) {
        outPort(B + 2, 0x07);  // enable and reset both FIFOs
        outPort(B + 2, static_cast<std::uint8_t>(fcr));
        u.line->putOnWire(std::string(static_cast<std::size_t>(level - 1), 'x'));
        run((level - 1) * u.uart->charTime());
        if (level > 1) {
            EXPECT_EQ(inPort(B + 2), 0xC1) << "below trigger " << level;
        }
        u.line->putOnWire("y");
        run(u.uart->charTime());
        EXPECT_EQ(inPort(B + 2), 0xC4) << "at trigger " << level;
    }
    outPort(B + 2, 0xC7);
    u.line->putOnWire("abc");
    run(3 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0xC1);
    run(4 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0xCC) << "time-out after four character times";
    EXPECT_EQ(inPort(B + 0), 'a');
    EXPECT_EQ(inPort(B + 2), 0xC1) << "a read clears and restarts it";
}

TEST_F(UartTest, ReceiveFifoResetEmptiesItAndClearsAPendingTimeout) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 1, 0x01);
    outPort(B + 2, 0x81);  // trigger level 8
    u.line->putOnWire("abc", 0x04);
    run(8 * u.uart->charTime());
    ASSERT_EQ(inPort(B + 2), 0xCC);
    outPort(B + 2, 0x83);
    EXPECT_EQ(inPort(B + 2), 0xC1) << "no time-out is left with an empty FIFO";
    EXPECT_EQ(inPort(B + 5) & 0x81, 0) << "neither data ready nor a FIFO error";
    EXPECT_EQ(inPort(B + 2), 0xC1) << "the reset bit clears itself";
    u.line->putOnWire("d");
    run(u.uart->charTime());
    EXPECT_EQ(inPort(B + 5) & 0x01, 0x01);
    run(3 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0xC1);
    run(u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0xCC) << "the time-out works again for new bytes";
    EXPECT_EQ(inPort(B + 0), 'd');
}

TEST_F(UartTest, TransmitFifoResetEmptiesItSetsThreAndRaisesThrEmpty) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 2, 0x01);
    outPort(B + 1, 0x02);
    inPort(B + 2);
    for (char ch : std::string("abcd")) outPort(B + 0, static_cast<std::uint8_t>(ch));
    ASSERT_EQ(inPort(B + 5) & 0x60, 0);
    ASSERT_EQ(inPort(B + 2), 0xC1);
    outPort(B + 2, 0x05);
    EXPECT_EQ(inPort(B + 5) & 0x60, 0x20) << "THR empty; a is still in the shift register";
    EXPECT_EQ(inPort(B + 2), 0xC2);
    run(10 * u.uart->charTime());
    EXPECT_EQ(u.line->sentText(), "a") << "b, c and d were thrown away";
    EXPECT_EQ(inPort(B + 5) & 0x60, 0x60);
}

TEST_F(UartTest, UartLeftAtResetSendsFiveDataBitsAtTheirCharacterTime) {
    attach(UartKind::u16450);
    // Divisor 0 acts as 1; 5 data bits, no parity, 1 stop bit: 7 bits.
    EXPECT_EQ(u.uart->charTime(), 60763);
    outPort(B + 0, 'a');
    run(60763);
    outPort(B + 0, 0xFF);
    run(2 * 60763);
    ASSERT_EQ(u.line->sent().size(), 2u);
    EXPECT_EQ(u.line->sent()[0].ch, 0x01);
    EXPECT_EQ(u.line->sent()[1].ch, 0x1F);
    EXPECT_EQ(u.line->sent()[1].at - u.line->sent()[0].at, 60763);
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimesNotSooner) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 1, 0x01);
    outPort(B + 2, 0x81);
    u.line->putOnWire("abc");
    run(3 * u.uart->charTime());
    run(4 * u.uart->charTime() - 1);
    EXPECT_EQ(inPort(B + 2), 0xC1) << "one nanosecond short of four character times";
    run(1);
    EXPECT_EQ(inPort(B + 2), 0xCC);
    EXPECT_EQ(inPort(B + 0), 'a');
    run(4 * u.uart->charTime() - 1);
    EXPECT_EQ(inPort(B + 2), 0xC1) << "the read restarted it";
    run(1);
    EXPECT_EQ(inPort(B + 2), 0xCC);
}

TEST_F(UartTest, ReceivesNoFasterThanTheLineRate) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 2, 0x01);
    auto takeAll = [] {
        std::string got;
        while (inPort(B + 5) & 0x01) got += static_cast<char>(inPort(B + 0));
        return got;
    };
    run(2 * u.uart->charTime());
    u.line->offer("abcdefgh");  // all of it waiting in the host at once
    pc::safePoint();
    std::string got = takeAll();
    EXPECT_EQ(got.size(), 1u);
    for (int i = 0; i < 4; ++i) {
        run(u.uart->charTime() - 1);
        EXPECT_EQ(takeAll(), "") << "before character time " << i;
        run(1);
        got += takeAll();
        EXPECT_EQ(got.size(), static_cast<std::size_t>(i + 2));
    }
    EXPECT_EQ(got, "abcde");
}

// A line whose characters come only with its host I/O, as a socket's do.
class HostFedLine : public pc::Line {
public:
    std::string host;  // what the host holds until the line next meets it
    void advance(pc::Nanos now) override {
        if (!host.empty()) at_ = now;
        received_ += host;
        host.clear();
    }
    bool receiveWaiting(pc::Nanos& since) override {
        since = at_;
        return !received_.empty();
    }
    pc::ReceivedChar takeReceived() override {
        pc::ReceivedChar c{static_cast<std::uint8_t>(received_[0]), 0};
        received_.erase(0, 1);
        return c;
    }
    void setFormat(std::int32_t, pc::Nanos) override {}
    bool canTransmit() override { return true; }
    void transmit(std::uint8_t, pc::Nanos) override {}
    std::uint8_t modemInputs() override { return pc::lineCts | pc::lineDsr | pc::lineDcd; }
    void setModemOutputs(bool, bool) override {}
    void setBreak(bool) override {}

private:
    std::string received_;
    pc::Nanos at_ = 0;
};

// Catching up with the clock held meets no host; when the clock is let go at
// that same time, what the host brings then is taken at once.
TEST_F(UartTest, TheHostIsMetWhenTheClockIsLetGoAtTheTimeLastSettled) {
    auto owned = std::make_unique<HostFedLine>();
    auto* line = owned.get();
    pc::Uart uart(UartKind::u16550A, B, 3, std::move(owned));
    setRate(12);
    run(2 * uart.charTime());
    pc::advanceClock(uart.charTime());  // as an idle does: the time moves, the hardware waits
    auto t = pc::now();
    pc::holdClockAt(t);
    uart.advance(t);
    line->host = "x";
    uart.advance(t);
    EXPECT_FALSE(uart.readPort(B + 5) & 0x01) << "no host while the clock is held";
    pc::releaseClock();
    ASSERT_EQ(pc::now(), t);
    uart.advance(t);
    EXPECT_TRUE(uart.readPort(B + 5) & 0x01);
    EXPECT_EQ(uart.readPort(B + 0), 'x');
}

TEST_F(UartTest, NoInterruptReachesTheControllerInLoopback) {
    attach(UartKind::u16550A);
    setRate(12);
    static int calls = 0;
    calls = 0;
    pc::setVector(0x0B, [] {
        ++calls;
        pc::inPort(B + 0);
        pc::outPort(0x20, 0x20);
    });
    pc::outPort(0x21, 0x00);
    outPort(B + 4, 0x18);  // loopback with OUT2
    outPort(B + 1, 0x01);
    outPort(B + 0, 'x');
    run(2 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 2), 0x04) << "the cause is there";
    EXPECT_FALSE(u.uart->irqOutput());
    EXPECT_EQ(calls, 0) << "but the IRQ output stays off in loopback";
    outPort(B + 4, 0x08);
    EXPECT_EQ(calls, 1) << "leaving loopback with the cause pending is an edge";
}

TEST_F(UartTest, OverrunWithAndWithoutFifo) {
    attach(UartKind::u16450);
    setRate(12);
    u.line->putOnWire("12");
    run(2 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 5) & 0x03, 0x03);
    EXPECT_EQ(inPort(B + 0), '2') << "the new byte replaces RBR";
    EXPECT_EQ(inPort(B + 5) & 0x02, 0) << "reading LSR cleared OE";

    outPort(B + 3, 0x03);
    auto f = testing_support::attachUart(UartKind::u16550A, 0x3F8, 4);
    outPort(0x3F8 + 3, 0x80);
    outPort(0x3F8, 12);
    outPort(0x3F8 + 3, 0x03);
    outPort(0x3F8 + 2, 0x01);
    f.line->putOnWire(std::string(17, 'a') + "Z");
    run(18 * f.uart->charTime());
    EXPECT_EQ(inPort(0x3F8 + 5) & 0x02, 0x02);
    std::string got;
    while (inPort(0x3F8 + 5) & 0x01) got += static_cast<char>(inPort(0x3F8));
    EXPECT_EQ(got, std::string(16, 'a')) << "the FIFO is kept, the new bytes lost";
}

TEST_F(UartTest, LineErrorsAndBreak) {
    attach(UartKind::u16450);
    setRate(12);
    u.line->putOnWire(std::string(1, '\0'), 0x18);
    run(u.uart->charTime());
    EXPECT_EQ(inPort(B + 5) & 0x1F, 0x19);
    EXPECT_EQ(inPort(B + 5) & 0x1E, 0);
    outPort(B + 3, 0x43);
    EXPECT_TRUE(u.line->breakOn());
    outPort(B + 3, 0x03);
    EXPECT_FALSE(u.line->breakOn());
}

// Characters the line lost before one it delivers (a caller faster than the
// line) show as an overrun with it; they are no error in the FIFO's data.
TEST_F(UartTest, CharactersTheLineLostShowAsAnOverrun) {
    attach(UartKind::u16550A);
    setRate(12);
    outPort(B + 2, 0x01);
    u.line->putOnWire("a");
    u.line->putOnWire("b", pc::lineOverrun);
    run(2 * u.uart->charTime());
    EXPECT_EQ(inPort(B + 5) & 0x83, 0x03) << "overrun, data ready, no FIFO error";
    EXPECT_EQ(inPort(B + 5) & 0x02, 0) << "reading LSR cleared it";
    EXPECT_EQ(inPort(B + 0), 'a');
    EXPECT_EQ(inPort(B + 0), 'b');
}

TEST_F(UartTest, ModemLineChangesSetTheirDeltas) {
    attach(UartKind::u16550A);
    inPort(B + 6);
    u.line->setInputs(pc::lineCts | pc::lineDsr | pc::lineDcd | pc::lineRi);
    pc::safePoint();
    u.line->setInputs(pc::lineCts | pc::lineDsr);
    auto msr = inPort(B + 6);
    EXPECT_EQ(msr & 0xF0, 0x30);
    EXPECT_EQ(msr & 0x0F, 0x0C) << "DCD changed; RI's trailing edge";
}

struct TimingCase {
    std::uint16_t divisor;
    std::uint8_t lcr;
    pc::Nanos charTime;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << "divisor " << c.divisor << ", LCR 0x" << std::hex << int{c.lcr} << std::dec << " -> " << c.charTime
        << " ns a character";
}

class UartTiming : public UartTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(UartTiming, OneCharacterPerCharacterTime) {
    auto c = GetParam();
    attach(UartKind::u16550A);
    setRate(c.divisor, c.lcr);
    EXPECT_EQ(u.uart->charTime(), c.charTime);
    outPort(B + 2, 0x01);
    for (char ch : std::string("abcd")) outPort(B + 0, static_cast<std::uint8_t>(ch));
    run(10 * c.charTime);
    ASSERT_EQ(u.line->sent().size(), 4u);
    auto dataBits = 5 + (c.lcr & 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u.line->sent()[static_cast<std::size_t>(i)].ch, ('a' + i) & ((1 << dataBits) - 1));
    auto start = u.line->sent()[0].at - c.charTime;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u.line->sent()[static_cast<std::size_t>(i)].at, start + (i + 1) * c.charTime);
}

INSTANTIATE_TEST_SUITE_P(, UartTiming,
                         testing::Values(TimingCase{12, 0x03, 1041666},    // 9600 8N1
                                         TimingCase{3, 0x03, 260416},      // 38400 8N1
                                         TimingCase{1, 0x03, 86805},       // 115200 8N1
                                         TimingCase{48, 0x1F, 5000000},    // 2400 8E2: 12 bits
                                         TimingCase{0, 0x03, 86805},       // divisor 0 acts as 1
                                         TimingCase{12, 0x04, 781250}),    // 5 data bits, 1.5 stop
                         [](auto& i) {
                             char name[32];
                             std::snprintf(name, sizeof name, "divisor%u_lcr%02X", unsigned{i.param.divisor},
                                           unsigned{i.param.lcr});
                             return std::string(name);
                         });

TEST_F(UartTest, SlowCallerHoldsTheTransmitterAndLosesNothing) {
    attach(UartKind::u16550A);
    setRate(1);
    outPort(B + 2, 0x01);
    u.line->setAccepting(false);
    for (char ch : std::string("hello")) outPort(B + 0, static_cast<std::uint8_t>(ch));
    run(100 * u.uart->charTime());
    EXPECT_EQ(u.line->sentText(), "");
    EXPECT_EQ(inPort(B + 5) & 0x40, 0) << "the transmitter is not empty";
    u.line->setAccepting(true);
    pc::safePoint();  // the room is seen: the first character starts
    run(10 * u.uart->charTime());
    EXPECT_EQ(u.line->sentText(), "hello");
}

}  // namespace
