/*
 * Exercises the serial port operations and both kinds of flow control against a simulated UART and
 * line. Characters put on the line reach the port's ring as the simulated clock runs, and tests
 * read them back through the shared portOps table. Results come back in the global comResult, so a
 * check on it has to follow its call before another operation overwrites it. The fixture opens COM
 * index 1 at 115200 baud, and the flow control tests depend on exact ring counts, so the order of
 * receive, get and run matters.
 */
#include "serial/port_operations.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/io_bus.h"
#include "serial/flow_control.h"
#include "serial/serial_driver.h"
#include "serial/tick_timer.h"
#include "tests/support/serial_fixture.h"

namespace {

using pc::UartKind;
using serial::comResult;
using serial::portOps;
using serial::reported;

class PortOperationsTest : public testing_support::SerialFixture {
protected:
    // Points at the UART that addUart returns by reference; it is not owned here.
    testing_support::UartOnLoopback* u = nullptr;
    // The UART is attached before the port is opened, because an open that finds no UART fails and
    // leaves no port to test.
    void SetUp() override {
        SerialFixture::SetUp();
        u = &addUart(UartKind::u16450, 1);
        openAt(1, 115200);
    }
    // Lets one character time pass after each character, so the port can take it before the next
    // arrives. Putting the whole text on the wire and running once would cause overruns instead.
    // The error bits go with every character of the text.
    void receive(const std::string& text, std::uint8_t errors = 0) {
        for (char c : text) {
            u->line->putOnWire(std::string(1, c), errors);
            run(u->uart->charTime());
        }
    }
    // Leaves comResult as getChar set it, so a test can check the code right after the character.
    // On an empty ring the 0xFF comes from getChar, not from the initial 0.
    std::uint8_t get() {
        std::uint8_t ch = 0;
        portOps.getChar(port, ch);
        return ch;
    }
};

TEST_F(PortOperationsTest, StubsLeaveNotAvailable) {
    serial::installPortOpStubs();
    EXPECT_FALSE(portOps.charReady(port));
    EXPECT_EQ(comResult, serial::errNotAvailable);
    // Cleared so that the next check cannot pass on the code left by charReady.
    comResult = 0;
    portOps.putChar(port, 'x');
    EXPECT_EQ(comResult, serial::errNotAvailable);
    // portOps is shared, so the working entries are put back before the test ends.
    serial::initSerialDriver();
}

// An empty ring gives the plain errRxEmpty in comResult with plainCodes off or on, while the error
// handler receives the value converted by reported().
TEST_F(PortOperationsTest, EmptyRingGivesFFAndRxEmptyWhateverTheHooks) {
    // Static, so the lambda can reach it without a capture. It is set again below because the
    // initializer runs once per process, even when the test is repeated.
    static int handled = 0;
    handled = 0;
    EXPECT_EQ(get(), 0xFF);
    EXPECT_EQ(comResult, serial::errRxEmpty);
    port->plainCodes = true;
    port->errorHandler = [](void*, std::uint16_t code) { handled = code; };
    EXPECT_EQ(get(), 0xFF);
    EXPECT_EQ(comResult, serial::errRxEmpty);
    EXPECT_EQ(handled, reported(serial::errRxEmpty));
}

TEST_F(PortOperationsTest, LineErrorsAreReportedInOrderAndTheCharacterStillDelivered) {
    receive("a");
    receive("b");  // overruns nothing: one at a time
    u->line->putOnWire("xy");
    run(2 * u->uart->charTime());  // y overruns x in the holding register
    // The error belongs to the port, not to a ring entry: 'a' arrived intact, yet the first
    // getChar after the overrun reports it. x is lost, so the ring holds a, b, y.
    EXPECT_EQ(get(), 'a');
    EXPECT_EQ(comResult, reported(serial::errOverrun));
    EXPECT_EQ(get(), 'b');
    EXPECT_EQ(comResult, 0) << "the overrun bit was cleared";
    EXPECT_EQ(get(), 'y');

    port->rxSize = 1;  // the ring takes one more character, the next is dropped
    receive("f", 0x08);
    receive("g");
    // Put back before reading, so the small size limits just the arrival of f and g. f fills the
    // single place and g is counted in rxOverflows.
    port->rxSize = 1000;
    EXPECT_EQ(get(), 'f');
    EXPECT_EQ(comResult, reported(serial::errFraming));
    EXPECT_EQ(port->rxOverflows, 1);
}

// With room for two, p and q are stored and r is dropped. Both a framing error and an overflow are
// then pending; the line error is reported first and the overflow waits for the next getChar.
TEST_F(PortOperationsTest, FramingThenOverflowOnConsecutiveCalls) {
    port->rxSize = 2;
    receive("p", 0x08);
    receive("qr");
    port->rxSize = 1000;
    EXPECT_EQ(get(), 'p');
    EXPECT_EQ(comResult, reported(serial::errFraming));
    EXPECT_EQ(get(), 'q');
    EXPECT_EQ(comResult, reported(serial::errOverflow));
}

struct ErrorCase {
    const char* name;
    // In an overrun case both characters carry these bits.
    std::uint8_t errors;  // LSR bits of the received characters
    bool overrun;         // two characters back to back, the second over the first
    // Expected comResult after the first and the second getChar.
    std::uint16_t first, second;
};

// Found by the test framework through argument-dependent lookup; without it a failing case would
// be printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LineErrorPrecedence : public PortOperationsTest, public testing::WithParamInterface<ErrorCase> {};

// Both branches leave two characters in the ring, since an overrun loses x and keeps y. The extra
// z is needed: on an empty ring the second getChar would give errRxEmpty and hide whether the
// error bits were cleared.
TEST_P(LineErrorPrecedence, FirstMatchIsReportedAndAllThreeBitsCleared) {
    auto c = GetParam();
    if (c.overrun) {
        u->line->putOnWire("xy", c.errors);
        run(2 * u->uart->charTime());
    } else {
        receive("x", c.errors);
    }
    receive("z");
    get();
    EXPECT_EQ(comResult, c.first);
    get();
    EXPECT_EQ(comResult, c.second) << "the other error bits went with the first report";
}

// The order is overrun, parity, framing. For example, 0x0C sets parity (0x04) and framing (0x08):
// the first call gives 12902 and the second gives 0, so the framing error is dropped, not
// postponed. A break alone (0x10) gives 0 both times.
INSTANTIATE_TEST_SUITE_P(, LineErrorPrecedence,
                         testing::Values(ErrorCase{"Parity", 0x04, false, 12902, 0},
                                         ErrorCase{"Framing", 0x08, false, 12903, 0},
                                         ErrorCase{"ParityBeforeFraming", 0x0C, false, 12902, 0},
                                         ErrorCase{"OverrunBeforeParity", 0x04, true, 12901, 0},
                                         ErrorCase{"OverrunBeforeFraming", 0x08, true, 12901, 0},
                                         ErrorCase{"BreakIsNotReported", 0x10, false, 0, 0}),
                         [](auto& i) { return std::string(i.param.name); });

// The low four bits of the modem status are the changes in CTS, DSR, RI (trailing edge) and DCD,
// and the high four are the present levels. A UART clears its change bits when the register is
// read, so the port has to collect them across interrupts.
TEST_F(PortOperationsTest, ModemStatusDeltasStayLatchedAcrossInterrupts) {
    u->line->setInputs(pc::lineDsr | pc::lineDcd);  // CTS drops
    run(1000);
    EXPECT_EQ(portOps.readModemStatus(port) & 0x0F, 0x01);
    u->line->setInputs(pc::lineDcd);  // then DSR
    run(1000);
    // 0x83 is DCD still on (0x80), the new DSR change (0x02) and the earlier CTS change (0x01).
    EXPECT_EQ(portOps.readModemStatus(port), 0x83) << "delta CTS kept by the next MSR read";
    u->line->setInputs(pc::lineDcd | pc::lineRi);
    run(1000);
    u->line->setInputs(pc::lineDcd);
    run(1000);
    EXPECT_EQ(portOps.readModemStatus(port) & 0x0F, 0x07) << "RI's trailing edge";
    u->line->setInputs(0);
    run(1000);
    // All inputs are off, so no level bits remain. 0x0B is the changes of DCD (0x08), DSR (0x02)
    // and CTS (0x01); the 0x04 seen above is gone.
    EXPECT_EQ(portOps.readModemStatus(port), 0x0B) << "the trailing edge is not latched; the three deltas are";
}

// Ten places: after eight characters in and six out, reading stands at index 6. Seven more fill
// indexes 8, 9 and then 0 to 4. Peek counts from 1, so n = 5 is offset 4 from index 6, which wraps
// to index 0 and gives 'a'.
TEST_F(PortOperationsTest, PeekWrapsAtTheRingsEnd) {
    portOps.closePort(port);
    openAt(1, 115200, 10, 10);
    receive("01234567");
    for (int i = 0; i < 6; ++i) get();
    receive("89abcde");  // the write position passes the end and starts again
    ASSERT_EQ(port->rxCount, 9);
    std::string peeked;
    for (std::uint16_t n = 1; n <= 9; ++n) {
        std::uint8_t ch = 0;
        portOps.peekChar(port, ch, n);
        peeked += static_cast<char>(ch);
    }
    EXPECT_EQ(peeked, "6789abcde");
    // Reading the same text afterwards shows that peeking removed nothing.
    std::string got;
    while (portOps.charReady(port)) got += static_cast<char>(get());
    EXPECT_EQ(got, peeked);
}

TEST_F(PortOperationsTest, PeekAndBufferStatus) {
    std::uint16_t rxFree, txFree, rxUsed, txUsed;
    portOps.bufferStatus(port, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(rxFree, 1000);
    EXPECT_EQ(txFree, 1000);
    // The counts are unsigned and widen to int when added, so a sum of 0 means both are 0.
    EXPECT_EQ(rxUsed + txUsed, 0);
    receive("xyz");
    std::uint8_t ch;
    portOps.peekChar(port, ch, 1);
    EXPECT_EQ(ch, 'x');
    portOps.peekChar(port, ch, 3);
    EXPECT_EQ(ch, 'z');
    // Three characters wait, so position 4 is past the end and is answered like an empty ring. The
    // 'x' read below shows that the failed peek moved nothing.
    portOps.peekChar(port, ch, 4);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(comResult, serial::errRxEmpty);
    EXPECT_EQ(get(), 'x');
}

TEST_F(PortOperationsTest, FullTransmitRingRefusesAtOnce) {
    u->line->setAccepting(false);
    // A line that takes nothing holds the first character in THR.
    for (int i = 0; i < 1001; ++i) portOps.putChar(port, 'x');
    EXPECT_EQ(comResult, 0);
    EXPECT_EQ(port->txCount, 1000);
    auto before = pc::now();
    portOps.putChar(port, 'y');
    EXPECT_EQ(comResult, reported(serial::errOverflow));
    EXPECT_EQ(port->txCount, 1000);
    EXPECT_EQ(pc::now(), before) << "putChar never waits";
}

// 0x0A is OUT2 (0x08) plus RTS (0x02). On a PC, OUT2 gates the UART's interrupt request, so a
// change to DTR or RTS that lost it would stop interrupt-driven traffic. Setting one line must
// also leave the other alone.
TEST_F(PortOperationsTest, ModemControlKeepsOut2) {
    serial::setDtr(port, true);
    serial::setRts(port, true);
    serial::setDtr(port, false);
    EXPECT_EQ(u->uart->modemControl(), 0x0A);
    EXPECT_TRUE(u->line->rts());
    EXPECT_FALSE(u->line->dtr());
    bool dtr, rts;
    portOps.getModemControl(port, dtr, rts);
    EXPECT_FALSE(dtr);
    EXPECT_TRUE(rts);
}

TEST_F(PortOperationsTest, CarrierAndModemStatusDeltas) {
    EXPECT_TRUE(serial::carrierDetect(port));
    u->line->setInputs(pc::lineCts | pc::lineDsr);
    run(1000);
    EXPECT_FALSE(serial::carrierDetect(port));
    // The mask selects what stays latched, not what is returned: with 0xF0 this call still returns
    // the DCD change (0x08) and then forgets it, so the next call finds no change bits.
    EXPECT_EQ(serial::modemStatus(port, 0xF0) & 0x08, 0x08) << "delta DCD latched";
    EXPECT_EQ(serial::modemStatus(port, 0xFF) & 0x0F, 0) << "cleared by the mask";
}

// The break is over when sendBreak returns, and the line records it as one zero character. The
// expected string is built with a length because a literal "\0" would convert to an empty string.
TEST_F(PortOperationsTest, SendBreakHoldsTheLineForOneCharacter) {
    portOps.sendBreak(port);
    EXPECT_EQ(u->line->breaksSent(), 1);
    EXPECT_FALSE(u->line->breakOn());
    EXPECT_EQ(u->line->sentText(), std::string(1, '\0'));
}

TEST_F(PortOperationsTest, FlushBuffersEmptiesBothRings) {
    receive("abc");
    u->line->setAccepting(false);
    // With the line refusing, one character sits in the holding register and nine stay in the ring
    // for the flush to discard.
    for (int i = 0; i < 10; ++i) portOps.putChar(port, 'x');
    portOps.flushBuffers(port, true, true);
    EXPECT_FALSE(portOps.charReady(port));
    EXPECT_EQ(port->txCount, 0);
}

TEST_F(PortOperationsTest, OpenWithSettingsRaisesOrDropsTheLines) {
    portOps.closePort(port);
    portOps.openPortWithSettings(port, 1, 9600, 0, 8, 1, 100, 100, 0x0040);
    ASSERT_EQ(comResult, 0);
    EXPECT_TRUE(u->line->dtr() && u->line->rts());
    // 115200 / 9600 = 12.
    EXPECT_EQ(u->uart->divisor(), 12);
    portOps.closePort(port);
    // Taken while the port is closed, so the comparison below shows that the refused open left no
    // interrupt handler installed. Vector 0x0B belongs to IRQ 3.
    auto vector = pc::getVector(0x0B);
    portOps.openPortWithSettings(port, 1, 50, 0, 8, 1, 100, 100, 0x0040);
    EXPECT_EQ(comResult, reported(serial::errBadBaud));
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::getVector(0x0B), vector);
}

// This port uses IRQ 3, so optHighIrq is not set and clearing all bits gives 0. A port on IRQ 10
// keeps that bit.
TEST_F(PortOperationsTest, ClearPortOptionsNeverClearsHighIrq) {
    serial::clearPortOptions(port, 0xFFFF);
    EXPECT_EQ(port->options, 0);
}

// Timed waits.

TEST_F(PortOperationsTest, DrainEndsOnAnEmptyRingAtOnce) {
    // An unchanged clock shows that the wait returned without letting simulated time pass.
    auto before = pc::now();
    serial::waitOutputDrained(port, 100);
    EXPECT_EQ(comResult, 0);
    EXPECT_EQ(pc::now(), before);
}

// Fifty ten-bit characters at 115200 baud take about 4.3 ms, far less than the 100-tick limit, so
// this wait ends through the empty ring and not by timeout.
TEST_F(PortOperationsTest, DrainEndsWhenTheRingEmpties) {
    for (char c : std::string(50, 'd')) portOps.putChar(port, static_cast<std::uint8_t>(c));
    serial::waitOutputDrained(port, 100);
    EXPECT_EQ(comResult, 0);
    EXPECT_EQ(port->txCount, 0);
}

TEST_F(PortOperationsTest, DrainTimesOutAndAborts) {
    u->line->setAccepting(false);
    for (int i = 0; i < 10; ++i) portOps.putChar(port, 'x');
    auto start = serial::currentTicks();
    serial::waitOutputDrained(port, 100);
    EXPECT_EQ(comResult, reported(serial::errTimeout));
    // A limit of 100 ticks has to be exceeded, not just reached, so the timeout comes on tick 101.
    EXPECT_EQ(serial::currentTicks() - start, 101);
    port->plainCodes = true;
    serial::waitOutputDrained(port, 0);
    EXPECT_EQ(comResult, serial::errTimeout);
    port->plainCodes = false;
    // The queue is still not empty after the timeouts, so this call would wait again. The abort
    // check is asked before a tick passes, hence the unchanged tick count.
    port->abortCheck = [] { return true; };
    start = serial::currentTicks();
    serial::waitOutputDrained(port, 100);
    EXPECT_EQ(comResult, reported(serial::errAborted));
    EXPECT_EQ(serial::currentTicks(), start);
}

// Started 50 ticks before midnight with a limit of 100, the timer runs out at tick 50 of the next
// day. At tick 50 exactly 100 ticks have passed and it still holds; at 51 it has expired. A limit
// longer than a day is cut to one day.
TEST(TickTimerTest, MidnightAndTheOneDayLimit) {
    testing_support::resetEverything();
    pc::advanceToTick(pc::ticksPerDay - 50);
    serial::TickTimer t;
    serial::timerStart(t, 100);
    pc::advanceToTick(10);
    EXPECT_FALSE(serial::timerExpired(t));
    pc::advanceToTick(50);
    EXPECT_FALSE(serial::timerExpired(t));
    pc::advanceToTick(51);
    EXPECT_TRUE(serial::timerExpired(t));
    serial::timerStart(t, 2000000);
    EXPECT_EQ(t.expiry - t.start, serial::ticksPerDay);
}

// Flow control.

TEST_F(PortOperationsTest, SoftwareFlowHoldsTheRemoteOnceAndReleasesIt) {
    // High mark 20, low mark 10; mode 1 makes this side hold the remote. State 1 means idle, 3
    // means the remote is held.
    serial::setSoftwareFlow(port, true, 20, 10, 1);
    ASSERT_EQ(comResult, 0);
    receive(std::string(20, 'a'));
    EXPECT_EQ(u->line->sentText(), "");
    receive("b");
    receive("c");
    EXPECT_EQ(u->line->sentText(), "\x13") << "XOFF once, on the 21st character";
    EXPECT_EQ(serial::softwareFlowState(port), 3);
    while (port->rxCount > 10) get();
    // Gives an XON time to leave, so its absence at a count of 10 means something.
    run(u->uart->charTime());
    EXPECT_EQ(u->line->sentText(), "\x13") << "no XON at the low mark";
    get();
    run(u->uart->charTime());
    EXPECT_EQ(u->line->sentText(), "\x13\x11") << "XON below it";
    EXPECT_EQ(serial::softwareFlowState(port), 1);
    // Nine characters are left after the last get, and twelve more make 21, which passes the high
    // mark again.
    receive(std::string(12, 'a'));
    run(u->uart->charTime());
    EXPECT_EQ(u->line->sentText(), "\x13\x11\x13");
    portOps.flushBuffers(port, true, false);
    run(u->uart->charTime());
    EXPECT_EQ(u->line->sentText(), "\x13\x11\x13\x11") << "a flush releases the remote";
    EXPECT_EQ(serial::softwareFlowState(port), 1);
}

TEST_F(PortOperationsTest, SoftwareFlowObeysTheRemote) {
    serial::setSoftwareFlow(port, true, 0, 0, 2);
    ASSERT_EQ(comResult, 0) << "obeying only accepts any marks";
    receive("\x13");
    EXPECT_FALSE(portOps.charReady(port)) << "XOFF never reaches the ring";
    for (char c : std::string("held")) portOps.putChar(port, static_cast<std::uint8_t>(c));
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "");
    EXPECT_EQ(serial::softwareFlowState(port), 2);
    receive("\x11");
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "held");
    // Once this side also holds the remote the marks are checked, and a high mark of 5 below a low
    // mark of 10 is refused.
    serial::setSoftwareFlow(port, true, 5, 10, 1);
    EXPECT_EQ(comResult, reported(serial::errBadSize));
}

TEST_F(PortOperationsTest, HardwareFlowCtsLowKeepsCharactersQueued) {
    serial::setHardwareFlow(port, true, 100, 50, 0x08);
    ASSERT_EQ(comResult, 0);
    u->line->setInputs(pc::lineDsr | pc::lineDcd);
    // Lets the port notice that CTS fell before characters are queued. All four then stay in the
    // ring, with none moved to the holding register.
    run(1000);
    for (char c : std::string("wait")) portOps.putChar(port, static_cast<std::uint8_t>(c));
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "");
    EXPECT_EQ(serial::hardwareFlowState(port), 2);
    // The timeout gives up waiting but discards nothing, so the four characters are still there to
    // be sent when CTS rises.
    serial::waitOutputDrained(port, 100);
    EXPECT_EQ(comResult, reported(serial::errTimeout));
    EXPECT_EQ(port->txCount, 4);
    u->line->setInputs(pc::lineCts | pc::lineDsr | pc::lineDcd);
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "wait") << "raising CTS restarts sending by itself";
}

// DTR and RTS as the line sees them, DTR first.
struct Lines {
    bool dtr, rts;
    bool operator==(const Lines&) const = default;
};

struct HoldCase {
    const char* name;
    std::uint8_t options;
    // Line levels while characters are welcome and while the remote is held.
    Lines receiving, holding;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HardwareFlowHold : public PortOperationsTest, public testing::WithParamInterface<HoldCase> {
protected:
    Lines lines() const { return {u->line->dtr(), u->line->rts()}; }
};

// The marks work as for software flow: held at 21, still held at 10, released at 9. No time is run
// after the last get, so the line has to change within getChar itself. The lines start at their
// receiving levels because the active-low cases need one of them low.
TEST_P(HardwareFlowHold, DropsAtTheHighMarkRaisesBelowTheLowMarkAndOnAFlush) {
    auto c = GetParam();
    portOps.setModemControl(port, c.receiving.dtr, c.receiving.rts);
    serial::setHardwareFlow(port, true, 20, 10, c.options);
    ASSERT_EQ(comResult, 0);
    receive(std::string(20, 'r'));
    EXPECT_EQ(lines(), c.receiving) << "20 waiting: not held yet";
    receive("s");
    EXPECT_EQ(lines(), c.holding) << "held when the 21st came";
    EXPECT_EQ(serial::hardwareFlowState(port), 3);
    while (port->rxCount > 10) get();
    EXPECT_EQ(lines(), c.holding) << "still held at the low mark";
    get();
    EXPECT_EQ(lines(), c.receiving) << "released below it";
    EXPECT_EQ(serial::hardwareFlowState(port), 1);
    receive(std::string(12, 't'));
    EXPECT_EQ(lines(), c.holding);
    portOps.flushBuffers(port, true, false);
    EXPECT_EQ(lines(), c.receiving) << "a flush releases the remote";
    EXPECT_EQ(serial::hardwareFlowState(port), 1);
}

// 0x01 selects DTR and 0x02 selects RTS; 0x10 and 0x20 reverse their sense. So 0x11 keeps DTR low
// while receiving and raises it to hold, and a line that is not selected keeps its level.
INSTANTIATE_TEST_SUITE_P(, HardwareFlowHold,
                         testing::Values(HoldCase{"Dtr", 0x01, {true, true}, {false, true}},
                                         HoldCase{"Rts", 0x02, {true, true}, {true, false}},
                                         HoldCase{"Both", 0x03, {true, true}, {false, false}},
                                         HoldCase{"DtrActiveLow", 0x11, {false, true}, {true, true}},
                                         HoldCase{"RtsActiveLow", 0x22, {true, false}, {true, true}}),
                         [](auto& i) { return std::string(i.param.name); });

struct WatchCase {
    const char* name;
    std::uint8_t options;
    std::uint8_t held, free;  // modem inputs that hold and that allow sending
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class HardwareFlowWatch : public PortOperationsTest, public testing::WithParamInterface<WatchCase> {};

TEST_P(HardwareFlowWatch, SendsOnlyWhileTheWatchedLineIsAtItsRequiredLevel) {
    auto c = GetParam();
    // Set before flow control is turned on, so the hold has to come from the present level and not
    // from a later change.
    u->line->setInputs(c.held);
    run(1000);
    serial::setHardwareFlow(port, true, 100, 50, c.options);
    for (char ch : std::string("go")) portOps.putChar(port, static_cast<std::uint8_t>(ch));
    runChars(*u, 5);
    EXPECT_EQ(u->line->sentText(), "");
    EXPECT_EQ(serial::hardwareFlowState(port), 2);
    u->line->setInputs(c.free);
    runChars(*u, 5);
    EXPECT_EQ(u->line->sentText(), "go");
}

// Combining these gives an int, which may be narrowed to a byte inside the braces below because
// the values are constants that fit.
constexpr std::uint8_t dcd = pc::lineDcd, cts = pc::lineCts, dsr = pc::lineDsr;

// 0x08 watches CTS and 0x04 watches DSR; 0x80 and 0x40 require them low instead. With 0x0C both
// must be high, so a missing CTS holds sending although DSR is on.
INSTANTIATE_TEST_SUITE_P(
    , HardwareFlowWatch,
    testing::Values(WatchCase{"CtsRequiredHigh", 0x08, dcd | dsr, dcd | dsr | cts},
                    WatchCase{"CtsRequiredLow", 0x88, dcd | dsr | cts, dcd | dsr},
                    WatchCase{"DsrRequiredHigh", 0x04, dcd | cts, dcd | cts | dsr},
                    WatchCase{"DsrRequiredLow", 0x44, dcd | cts | dsr, dcd | cts},
                    WatchCase{"BothRequiredHighCtsMissing", 0x0C, dcd | dsr, dcd | dsr | cts}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(PortOperationsTest, HardwareFlowArgumentChecks) {
    serial::setHardwareFlow(port, true, 100, 50, 0);
    EXPECT_EQ(comResult, reported(serial::errBadArgument));
    // 1001 is more than the 1000-byte ring, a low mark of 101 lies above the high mark of 100, and
    // 9 for both is refused too.
    for (auto [hi, lo] : {std::pair<std::uint16_t, std::uint16_t>{1001, 50}, {100, 101}, {9, 9}}) {
        serial::setHardwareFlow(port, true, hi, lo, 0x01);
        EXPECT_EQ(comResult, reported(serial::errBadSize));
    }
    EXPECT_EQ(serial::hardwareFlowState(port), 0) << "nothing changed";
}

TEST_F(PortOperationsTest, FlowCharsAndRelease) {
    serial::setSoftwareFlow(port, true, 0, 0, 2);
    receive("\x13");
    // The release is handled apart from the characters: the equal pair is rejected, yet the
    // received XOFF is still cleared.
    serial::setFlowChars(port, 'A', 'A', true);
    EXPECT_EQ(port->xonChar, 0x11) << "equal characters change nothing";
    EXPECT_FALSE(port->xoffReceived) << "release still clears a received XOFF";
    serial::setFlowChars(port, 'Q', 'S', false);
    EXPECT_EQ(port->xoffChar, 'S');
}

TEST_F(PortOperationsTest, FlowCharsReleaseRestartsAHeldTransmitter) {
    serial::setSoftwareFlow(port, true, 0, 0, 2);
    receive("\x13");
    for (char c : std::string("queued")) portOps.putChar(port, static_cast<std::uint8_t>(c));
    // The same characters are set in both calls, so the release argument alone makes the
    // difference.
    serial::setFlowChars(port, 0x11, 0x13, false);
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "") << "without release it stays held";
    serial::setFlowChars(port, 0x11, 0x13, true);
    runChars(*u, 10);
    EXPECT_EQ(u->line->sentText(), "queued");
}

}  // namespace
