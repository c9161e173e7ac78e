// Every register bit of the emulated UART, one row each: what sets it, what it
// does, what reads back. The values are the data sheets' own numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/uart_bench.h"

namespace {

using pc::inPort;
using pc::outPort;

// Registers are offsets from this base: 0 data, 1 IER, 2 IIR when read and FCR when written, 3
// LCR, 4 MCR, 5 LSR, 6 MSR, 7 SCR. While LCR bit 7 (DLAB) is set, offsets 0 and 1 are the divisor
// latch instead.
constexpr std::uint16_t B = 0x2F8;

// A 16550A (or the kind a row names) at 9600 8N1, FIFO off, on IRQ 3.
struct Bench {
    testing_support::UartOnLoopback u;
    // Asked anew at each call, because a probe may have changed the word format since the last
    // one.
    pc::Nanos ct() const { return u.uart->charTime(); }
    void run(pc::Nanos d) {
        pc::advanceClock(d);
        pc::safePoint();
    }
    // The error bits use the LSR's own positions: 0x04 parity, 0x08 framing, 0x10 break. The clock
    // moves by exactly the time the bytes take, so no idle time is added that could bring on a
    // FIFO time-out.
    void receive(const std::string& bytes, std::uint8_t errors = 0) {
        u.line->putOnWire(bytes, errors);
        run(static_cast<pc::Nanos>(bytes.size()) * ct());
    }
    // A character with a framing error, THR empty, and CTS dropped: one
    // cause of every kind but the time-out waits, none enabled yet.
    void everyCause() {
        receive("x", 0x08);
        u.line->setInputs(pc::lineDsr | pc::lineDcd);
        pc::safePoint();
    }
    // The causes stand before the enable is written, so a row also shows that enabling picks up a
    // cause already waiting. IIR is read just once, since reading it can clear a transmitter-empty
    // interrupt.
    std::uint8_t iirWith(std::uint8_t ier) {
        everyCause();
        outPort(B + 1, ier);
        return inPort(B + 2);
    }
    // The MSR's deltas after one line goes up and after it goes down again.
    int deltasAround(std::uint8_t line) {
        u.line->setInputs(0);
        pc::safePoint();
        // Throws away the deltas that dropping the lines may have left, so the next read holds the
        // rising edge alone.
        inPort(B + 6);
        u.line->setInputs(line);
        int up = inPort(B + 6);
        u.line->setInputs(0);
        int down = inPort(B + 6);
        // The rising edge's deltas go in the high nibble and the falling edge's in the low one.
        // CTS sets bit 0 on both edges and gives 0x11; RI sets bit 2 on the falling edge alone and
        // gives 0x04.
        return (up & 0x0F) << 4 | (down & 0x0F);
    }
    int loopedLine(std::uint8_t mcr) {
        outPort(B + 4, 0x10 | mcr);
        return inPort(B + 6) & 0xF0;
    }
    // At divisor 12 a bit lasts 104166.67 ns. LCR 0x03 makes 1 start, 8 data and 1 stop bit: 10
    // bits, 1041666 ns after truncation. LCR 0x04 makes 1 + 5 + 1.5 = 7.5 bits, 781250 ns.
    pc::Nanos charTimeWith(std::uint8_t lcr) {
        outPort(B + 3, lcr);
        return ct();
    }
};

// A probe is a plain function pointer, so its lambda can capture nothing and works through the
// Bench it is given. Probes that take several readings shift them into one number, and the
// expected value is written with the same shifts.
struct BitCase {
    const char* name;
    std::int64_t (*probe)(Bench&);
    std::int64_t expected;
    pc::UartKind kind = pc::UartKind::u16550A;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BitCase's namespace;
// without it a failing row is printed as raw bytes.
void PrintTo(const BitCase& c, std::ostream* os) { *os << c.name; }

class UartRegisterBits : public testing_support::FreshMachine, public testing::WithParamInterface<BitCase> {
protected:
    Bench b;
};

TEST_P(UartRegisterBits, Walk) {
    b.u = testing_support::attachUart(GetParam().kind, B, 3);
    // DLAB has to be on for the divisor writes, 115200 / 12 = 9600 bit/s, and off again before the
    // probe, or its data and IER accesses would reach the latch.
    outPort(B + 3, 0x80);
    outPort(B + 0, 12);
    outPort(B + 1, 0);
    outPort(B + 3, 0x03);
    EXPECT_EQ(GetParam().probe(b), GetParam().expected);
}

const BitCase bitCases[] = {
    // IER: each enable alone picks its own cause out of all four.
    {"IER_ERBFI", [](Bench& b) -> std::int64_t { return b.iirWith(0x01); }, 0x04},
    {"IER_ETBEI", [](Bench& b) -> std::int64_t { return b.iirWith(0x02); }, 0x02},
    {"IER_ELSI", [](Bench& b) -> std::int64_t { return b.iirWith(0x04); }, 0x06},
    {"IER_EDSSI", [](Bench& b) -> std::int64_t { return b.iirWith(0x08); }, 0x00},
    {"IER_None", [](Bench& b) -> std::int64_t { return b.iirWith(0x00); }, 0x01},
    {"IER_UpperBitsReadZero",
     [](Bench&) -> std::int64_t {
         outPort(B + 1, 0xFF);
         return inPort(B + 1);
     },
     0x0F},
    // IIR.
    {"IIR_AllCausesLineStatusFirst", [](Bench& b) -> std::int64_t { return b.iirWith(0x0F); }, 0x06},
    {"IIR_CharacterTimeout",
     [](Bench& b) -> std::int64_t {
         // FIFO on with trigger level 4. Two characters stay below it, so after four silent
         // character times the time-out reports them: 0xC0 for the FIFO plus 0x0C.
         outPort(B + 2, 0x41);
         outPort(B + 1, 0x01);
         b.receive("ab");
         b.run(4 * b.ct());
         return inPort(B + 2);
     },
     0xCC},
    {"IIR_UpperBitsWithoutFifo", [](Bench&) -> std::int64_t { return inPort(B + 2) & 0xF0; }, 0x00},
    // FCR.
    {"FCR_FifoEnableHoldsSixteen",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0x01);
         b.receive(std::string(16, 'f'));
         int n = 0;
         while (inPort(B + 5) & 0x01) n += inPort(B + 0) == 'f';
         return n;
     },
     16},
    {"FCR_WithoutFifoOneHoldingRegister",
     [](Bench& b) -> std::int64_t {
         b.receive("gh");
         return inPort(B + 5) & 0x03;
     },
     0x03},
    {"FCR_RcvrFifoReset",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0x01);
         b.receive("abc");
         // Bit 0 stays set along with the reset bit, because turning the FIFO off would empty it
         // too and hide what the reset bit does.
         outPort(B + 2, 0x03);
         return inPort(B + 5) & 0x01;
     },
     0x00},
    {"FCR_XmitFifoReset",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0x01);
         for (char c : std::string("abc")) outPort(B + 0, static_cast<std::uint8_t>(c));
         // 'a' has already moved to the shift register, which a FIFO reset leaves alone, while 'b'
         // and 'c' are dropped. Five character times would have been enough to send all three, yet
         // one arrives.
         outPort(B + 2, 0x05);
         b.run(5 * b.ct());
         return static_cast<std::int64_t>(b.u.line->sent().size()) << 8 | (inPort(B + 5) & 0x60);
     },
     1 << 8 | 0x60},
    {"FCR_Trigger4",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0x41);
         outPort(B + 1, 0x01);
         // Three characters leave IIR at 0xC1, nothing pending. The fourth reaches the trigger and
         // gives 0xC4, received data, not the time-out's 0xCC.
         b.receive("abc");
         int below = inPort(B + 2);
         b.receive("d");
         return below << 8 | inPort(B + 2);
     },
     0xC1 << 8 | 0xC4},
    {"FCR_Trigger14",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0xC1);
         outPort(B + 1, 0x01);
         b.receive(std::string(13, 'n'));
         int below = inPort(B + 2);
         b.receive("o");
         return below << 8 | inPort(B + 2);
     },
     0xC1 << 8 | 0xC4},
    {"FCR_IgnoredBy16450",
     [](Bench&) -> std::int64_t {
         outPort(B + 2, 0xC1);
         return inPort(B + 2);
     },
     0x01, pc::UartKind::u16450},
    // LCR: word length, stop bits and parity make the character time at divisor 12.
    {"LCR_Wls5", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x00); }, 729166},
    {"LCR_Wls6", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x01); }, 833333},
    {"LCR_Wls7", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x02); }, 937500},
    {"LCR_Wls8", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x03); }, 1041666},
    {"LCR_Stb", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x07); }, 1145833},
    {"LCR_StbWithFiveBitsIsOneAndAHalf", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x04); }, 781250},
    {"LCR_Pen", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x0B); }, 1145833},
    {"LCR_EpsAndStickAddNoBits", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x3B); }, 1145833},
    {"LCR_EpsAndStickWithoutPen", [](Bench& b) -> std::int64_t { return b.charTimeWith(0x33); }, 1041666},
    {"LCR_SetBreak",
     [](Bench& b) -> std::int64_t {
         outPort(B + 3, 0x43);
         return b.u.line->breakOn();
     },
     1},
    {"LCR_Dlab",
     [](Bench& b) -> std::int64_t {
         // IER is set before DLAB so that the latch write of 0x12 to the same offset can be shown
         // to leave it at 0x05.
         outPort(B + 1, 0x05);
         outPort(B + 3, 0x83);
         outPort(B + 0, 0x34);
         outPort(B + 1, 0x12);
         int latch = inPort(B + 1) << 8 | inPort(B + 0);
         outPort(B + 3, 0x03);
         return static_cast<std::int64_t>(b.u.uart->divisor()) << 24 | latch << 8 | inPort(B + 1);
     },
     std::int64_t{0x1234} << 24 | 0x1234 << 8 | 0x05},
    {"LCR_ReadsBack",
     [](Bench&) -> std::int64_t {
         outPort(B + 3, 0x5A);
         return inPort(B + 3);
     },
     0x5A},
    // MCR.
    {"MCR_Dtr",
     [](Bench& b) -> std::int64_t {
         outPort(B + 4, 0x01);
         return b.u.line->dtr() << 1 | b.u.line->rts();
     },
     0b10},
    {"MCR_Rts",
     [](Bench& b) -> std::int64_t {
         outPort(B + 4, 0x02);
         return b.u.line->dtr() << 1 | b.u.line->rts();
     },
     0b01},
    {"MCR_Out2GatesTheIrq",
     [](Bench& b) -> std::int64_t {
         // The transmitter is empty, so this enable has a cause at once; the IRQ output still
         // stays low until OUT2 is set.
         outPort(B + 1, 0x02);
         bool without = b.u.uart->irqOutput();
         outPort(B + 4, 0x08);
         return without << 1 | b.u.uart->irqOutput();
     },
     0b01},
    {"MCR_LoopDtrIsDsr", [](Bench& b) -> std::int64_t { return b.loopedLine(0x01); }, 0x20},
    {"MCR_LoopRtsIsCts", [](Bench& b) -> std::int64_t { return b.loopedLine(0x02); }, 0x10},
    {"MCR_LoopOut1IsRi", [](Bench& b) -> std::int64_t { return b.loopedLine(0x04); }, 0x40},
    {"MCR_LoopOut2IsDcd", [](Bench& b) -> std::int64_t { return b.loopedLine(0x08); }, 0x80},
    {"MCR_LoopTakesTheLinesOff",
     [](Bench& b) -> std::int64_t {
         outPort(B + 4, 0x13);
         return b.u.line->dtr() << 1 | b.u.line->rts();
     },
     0b00},
    {"MCR_LoopFeedsTheReceiver",
     [](Bench& b) -> std::int64_t {
         outPort(B + 4, 0x10);
         outPort(B + 0, 'L');
         b.run(b.ct());
         // The high byte counts what reached the line. It must be 0, so the whole result is just
         // the looped 'L'.
         return static_cast<std::int64_t>(b.u.line->sent().size()) << 8 | inPort(B + 0);
     },
     'L'},
    {"MCR_UpperBitsReadZero",
     [](Bench&) -> std::int64_t {
         // Bit 4 is left out to keep loopback off, which is why the low four bits alone are
         // expected back.
         outPort(B + 4, 0xEF);
         return inPort(B + 4);
     },
     0x0F},
    // LSR.
    {"LSR_Reset", [](Bench&) -> std::int64_t { return inPort(B + 5); }, 0x60},
    {"LSR_Dr",
     [](Bench& b) -> std::int64_t {
         b.receive("d");
         int ready = inPort(B + 5) & 0x01;
         inPort(B + 0);
         return ready << 1 | (inPort(B + 5) & 0x01);
     },
     0b10},
    {"LSR_Oe",
     [](Bench& b) -> std::int64_t {
         b.receive("oe");
         return inPort(B + 5) & 0x1E;
     },
     0x02},
    {"LSR_Pe",
     [](Bench& b) -> std::int64_t {
         b.receive("p", 0x04);
         return inPort(B + 5) & 0x1E;
     },
     0x04},
    {"LSR_Fe",
     [](Bench& b) -> std::int64_t {
         b.receive("f", 0x08);
         return inPort(B + 5) & 0x1E;
     },
     0x08},
    {"LSR_Bi",
     [](Bench& b) -> std::int64_t {
         // Built by length, since a "\0" literal would convert to an empty string and put no
         // character on the wire.
         b.receive(std::string(1, '\0'), 0x10);
         return inPort(B + 5) & 0x1E;
     },
     0x10},
    {"LSR_ReadingClearsTheErrorsOnly",
     [](Bench& b) -> std::int64_t {
         // 0x1C is parity, framing and break together. The second read keeps 0x61: the character
         // still unread and the transmitter empty.
         b.receive("e", 0x1C);
         inPort(B + 5);
         return inPort(B + 5);
     },
     0x61},
    {"LSR_ThreAndTemtWhileSending",
     [](Bench& b) -> std::int64_t {
         outPort(B + 0, 'a');
         // 'a' goes straight to the shift register, so the holding register is free (0x20). 'b'
         // then fills it (0x00), moves on after one character time (0x20), and is gone after the
         // second (0x60, shifted down to 0x06).
         int shifting = inPort(B + 5) & 0x60;
         outPort(B + 0, 'b');
         int full = inPort(B + 5) & 0x60;
         b.run(b.ct());
         int second = inPort(B + 5) & 0x60;
         b.run(b.ct());
         return shifting << 16 | full << 8 | second << 4 | (inPort(B + 5) & 0x60) >> 4;
     },
     0x20 << 16 | 0x00 << 8 | 0x20 << 4 | 0x06},
    {"LSR_RcvrFifoError",
     [](Bench& b) -> std::int64_t {
         outPort(B + 2, 0x01);
         b.receive("a");
         b.receive("b", 0x04);
         int withError = inPort(B + 5) & 0x80;
         inPort(B + 0);
         // Bit 7 speaks for the whole FIFO, so it stays on after the clean 'a' is read, because
         // the bad 'b' is still inside.
         int stillThere = inPort(B + 5) & 0x80;
         inPort(B + 0);
         inPort(B + 5);
         return withError << 8 | stillThere << 4 | (inPort(B + 5) & 0x80) >> 4;
     },
     0x80 << 8 | 0x80 << 4 | 0x00},
    {"LSR_NoFifoErrorBitWithoutFifo",
     [](Bench& b) -> std::int64_t {
         b.receive("b", 0x04);
         return inPort(B + 5) & 0x80;
     },
     0x00},
    // MSR: the status bit follows the line; the delta on both edges, RI's only on the trailing one.
    {"MSR_CtsAndDcts", [](Bench& b) -> std::int64_t { return b.deltasAround(pc::lineCts); }, 0x11},
    {"MSR_DsrAndDdsr", [](Bench& b) -> std::int64_t { return b.deltasAround(pc::lineDsr); }, 0x22},
    {"MSR_RiAndTeri", [](Bench& b) -> std::int64_t { return b.deltasAround(pc::lineRi); }, 0x04},
    {"MSR_DcdAndDdcd", [](Bench& b) -> std::int64_t { return b.deltasAround(pc::lineDcd); }, 0x88},
    {"MSR_StatusBits",
     [](Bench& b) -> std::int64_t {
         b.u.line->setInputs(pc::lineCts | pc::lineRi);
         return inPort(B + 6) & 0xF0;
     },
     0x50},
    {"MSR_ReadingClearsTheDeltas",
     [](Bench& b) -> std::int64_t {
         b.u.line->setInputs(0);
         inPort(B + 6);
         return inPort(B + 6);
     },
     0x00},
    // SCR.
    {"SCR_Holds",
     [](Bench&) -> std::int64_t {
         outPort(B + 7, 0xA5);
         return inPort(B + 7);
     },
     0xA5, pc::UartKind::u16450},
    {"SCR_Missing8250B",
     [](Bench&) -> std::int64_t {
         outPort(B + 7, 0xA5);
         return inPort(B + 7);
     },
     0xFF, pc::UartKind::u8250B},
};

// Row names become test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, UartRegisterBits, testing::ValuesIn(bitCases), [](auto& i) { return i.param.name; });

}  // namespace
