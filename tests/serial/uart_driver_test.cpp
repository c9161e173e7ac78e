/*
 * Runs the serial driver against simulated UARTs on a clock that moves only as the tests run it,
 * mostly in character times. Bytes go in through portOps or from the caller's end of the line,
 * pass through the port's rings and the interrupt service, and are checked in the port's counters,
 * the UART registers and the text the line took. A UART has to be added before the port on it is
 * opened. Loops over several UART kinds clear the old ones and initialise the driver again before
 * each pass, and close the port after it.
 */
#include "serial/uart_driver.h"

#include <gtest/gtest.h>

#include "pc/heap.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "serial/flow_control.h"
#include "serial/port_operations.h"
#include "serial/serial_driver.h"
#include "tests/support/serial_fixture.h"

namespace {

using pc::UartKind;
using serial::comResult;
using serial::portOps;

class UartDriverTest : public testing_support::SerialFixture {};

TEST_F(UartDriverTest, DivisorsAndFormats) {
    auto& u = addUart(UartKind::u16550A, 1);
    openAt(1, 2400);
    // The divisor is 115200 / 2400 = 48, and 0x03 is 8 data bits, no parity, 1 stop bit.
    EXPECT_EQ(u.uart->divisor(), 48);
    EXPECT_EQ(u.uart->lineControl(), 0x03);
    portOps.setLineParams(port, 115200, 2, 7, 2);
    EXPECT_EQ(u.uart->divisor(), 1);
    // 7 data bits give 0x02, the second stop bit 0x04 and even parity 0x18, together 0x1E.
    EXPECT_EQ(u.uart->lineControl(), 0x1E);
    portOps.setLineParams(port, 0, 1, 5, 1);
    EXPECT_EQ(u.uart->divisor(), 1) << "0 keeps the rate";
    // 5 data bits and 1 stop bit add nothing, so only the parity-enable bit of odd parity is left.
    EXPECT_EQ(u.uart->lineControl(), 0x08);
    // A refused rate must leave the format alone too: had the 8N1 asked for here been written
    // before the rate was checked, line control would read 0x03.
    for (std::int32_t bad : {109, 115201}) {
        portOps.setLineParams(port, bad, 0, 8, 1);
        EXPECT_EQ(comResult, serial::reported(serial::errBadBaud));
        EXPECT_EQ(u.uart->lineControl(), 0x08) << "nothing changes";
        EXPECT_EQ(port->baud, 115200);
    }
    // With plainCodes set, comResult holds the bare error code instead of the form
    // serial::reported gives it.
    port->plainCodes = true;
    portOps.setLineParams(port, 50, 0, 8, 1);
    EXPECT_EQ(comResult, serial::errBadBaud);
}

TEST_F(UartDriverTest, LineParamsFromTheUart) {
    addUart(UartKind::u16450, 1);
    openAt(1, 9600);
    portOps.setLineParams(port, 0, 3, 6, 2);
    std::int32_t baud;
    std::uint8_t parity, data, stop;
    portOps.getLineParams(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 9600);
    EXPECT_EQ(parity, 3);
    EXPECT_STREQ(serial::parityName(parity), "Mark");
    EXPECT_EQ(data, 6);
    EXPECT_EQ(stop, 2);
    // Bit 7 of the line control register puts the divisor latch at the first two addresses. Both
    // halves are zeroed behind the driver's back, then 0x03 brings the data registers back and
    // sets 8N1. The answer can therefore only come from the UART, and a divisor of 0 must not be
    // divided by.
    pc::outPort(0x2F8 + 3, 0x80);
    pc::outPort(0x2F8, 0);
    pc::outPort(0x2F8 + 1, 0);
    pc::outPort(0x2F8 + 3, 0x03);
    portOps.getLineParams(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 115200) << "a divisor of 0";
}

TEST_F(UartDriverTest, BytesBothWaysThroughTheInterruptService) {
    for (auto kind : {UartKind::u8250B, UartKind::u16450, UartKind::u16550A}) {
        SCOPED_TRACE(static_cast<int>(kind));
        uarts.clear();
        serial::initSerialDriver();
        auto& u = addUart(kind, 1);
        openAt(1, 38400);
        if (kind == UartKind::u16550A) serial::setFifo(port->base, true, 8);
        // Taken after the port is open and compared before it closes, so that only the traffic
        // between the two is measured.
        auto free = pc::heapFreeBytes();
        std::string text = "The quick brown fox jumps over the lazy dog.";
        for (char c : text) portOps.putChar(port, static_cast<std::uint8_t>(c));
        // Of the 44 characters 42 stay queued, on the 16550A as well, although its FIFO was just
        // switched on.
        EXPECT_EQ(port->txCount, text.size() - 2) << "two characters are in the UART: holding and shift register";
        u.line->putOnWire("hello, door");
        for (int i = 0; i < 60; ++i) run(u.uart->charTime());
        EXPECT_EQ(u.line->sentText(), text);
        auto& sent = u.line->sent();
        for (std::size_t i = 1; i < sent.size(); ++i)
            ASSERT_GE(sent[i].at - sent[i - 1].at, u.uart->charTime()) << "never faster than the line";
        std::string got;
        while (portOps.charReady(port)) {
            std::uint8_t ch;
            portOps.getChar(port, ch);
            got += static_cast<char>(ch);
        }
        EXPECT_EQ(got, "hello, door");
        EXPECT_TRUE(port->txIdle);
        EXPECT_EQ(pc::heapFreeBytes(), free) << "the interrupt service allocates nothing";
        portOps.closePort(port);
    }
}

TEST_F(UartDriverTest, FifoDrainsInOneInterrupt) {
    auto& u = addUart(UartKind::u16550A, 1);
    // pc::setVector is given a lambda without captures, so the counter and the saved handler have
    // to be static. The counter is zeroed again because a static outlives one run of the test.
    static int calls = 0;
    calls = 0;
    openAt(1, 115200);
    serial::setFifo(port->base, true, 14);
    // Vector 0x0B belongs to IRQ 3. It is read after openAt, so that the wrapper passes calls on
    // to the handler the driver installed.
    auto entry = pc::getVector(0x0B);
    static pc::InterruptHandler real = nullptr;
    real = entry;
    pc::setVector(0x0B, [] {
        ++calls;
        real();
    });
    // Exactly the trigger level of 14: the interrupt comes with the last byte, and that single
    // call has to empty the FIFO.
    u.line->putOnWire(std::string(14, 'x'));
    run(14 * u.uart->charTime());
    EXPECT_EQ(port->rxCount, 14);
    EXPECT_EQ(calls, 1);
}

TEST_F(UartDriverTest, FullReceiveRingCountsOverflows) {
    auto& u = addUart(UartKind::u16550A, 1);
    openAt(1, 115200, 10, 10);
    u.line->putOnWire("0123456789ABCDE");
    for (int i = 0; i < 16; ++i) run(u.uart->charTime());
    // The ring holds 10, so of the 15 bytes the first ten stay and the last five are only counted.
    EXPECT_EQ(port->rxCount, 10);
    EXPECT_EQ(port->rxOverflows, 5);
    std::uint8_t ch;
    portOps.getChar(port, ch);
    EXPECT_EQ(ch, '0') << "the ring content is unchanged";
    EXPECT_EQ(comResult, serial::reported(serial::errOverflow));
    // The overflow is reported once, with the first character read after it; the next read is
    // clean again.
    portOps.getChar(port, ch);
    EXPECT_EQ(comResult, 0);
}

TEST_F(UartDriverTest, The8250BSkipsTheReArmToggle) {
    for (auto [kind, rearmed] : {std::pair{UartKind::u16450, true}, {UartKind::u8250B, false}}) {
        uarts.clear();
        serial::initSerialDriver();
        addUart(kind, 1);
        openAt(1);
        EXPECT_EQ(port->is8250B, !rearmed);
        // Interrupts stay off so that the interrupt identification register can be read by hand
        // here before the installed handler gets to it.
        pc::InterruptGuard guard;
        pc::outPort(0x2F8 + 1, 0x0F);
        pc::inPort(0x2F8 + 2);  // reports and clears THR empty
        serial::portInterrupt(port);
        // The toggle turns the THR-empty enable off and on with THR empty.
        EXPECT_EQ(pc::inPort(0x2F8 + 2) == 0x02, rearmed);
        portOps.closePort(port);
    }
}

// A caller who stops reading holds the transmitter between characters. A
// modem-status change with output queued has the interrupt service send at
// once, waiting for the holding register with interrupts off: it gets it
// within a character time, and the line takes that character past its hold.
TEST_F(UartDriverTest, AHeldTransmitterLetsTheInterruptServiceSendAtOnce) {
    auto& u = addUart(UartKind::u16450, 1);
    openAt(1, 9600);
    auto ct = u.uart->charTime();
    u.line->setAccepting(false);
    for (char c : std::string("held back")) portOps.putChar(port, static_cast<std::uint8_t>(c));
    run(10 * ct);
    EXPECT_EQ(u.line->sentText(), "");
    auto queued = port->txCount;
    EXPECT_EQ(queued, 8) << "one character waits in THR";
    // A wait that never ended would only idle: the guard lets the line go.
    auto start = pc::now();
    pc::setIdleHook([&] {
        if (pc::now() - start > pc::nanosPerSecond) {
            ADD_FAILURE() << "the interrupt service is still waiting";
            u.line->setAccepting(true);
        }
        return false;
    });
    u.line->setInputs(pc::lineDsr | pc::lineDcd);  // CTS drops
    // One nanosecond is enough to deliver the interrupt. The service moves the clock itself while
    // it waits, which is why the limit below is a character time plus that one.
    run(1);
    EXPECT_EQ(port->txCount, queued - 1) << "sent from the interrupt service";
    EXPECT_LE(pc::now() - start, ct + 1) << "within a character time";
    run(10 * ct);
    // The h went on to the shift register and e took its place in THR, which leaves 7 of the 8
    // queued.
    EXPECT_EQ(u.line->sentText(), "h") << "the line took the one let go, and holds the rest";
    u.line->setAccepting(true);
    for (int i = 0; i < 12; ++i) run(ct);
    EXPECT_EQ(u.line->sentText(), "held back");
}

// The receiver goes on while the line holds the transmitter: the caller's
// keys come in, an XOFF among them.
TEST_F(UartDriverTest, TheCallersBytesArriveWhileTheTransmitterIsHeld) {
    struct Case {
        const char* name;
        std::uint8_t swFlow;
        std::string sent, received;
        bool xoff;
    };
    // The XOFF is acted on by the driver and never reaches getChar, so nothing is received in the
    // second case, while plain keys come through unchanged.
    const Case cases[] = {{"keys", 0, "hello", "hello", false},
                          {"an XOFF obeyed", serial::swFlowObeyRemote, "\x13", "", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uarts.clear();
        serial::initSerialDriver();
        auto& u = addUart(UartKind::u16550A, 1);
        openAt(1, 38400);
        if (c.swFlow) serial::setSoftwareFlow(port, true, 900, 100, c.swFlow);
        u.line->setAccepting(false);
        for (int i = 0; i < 20; ++i) portOps.putChar(port, 'x');
        runChars(u, 5);
        u.line->offer(c.sent);
        runChars(u, 10);
        std::string got;
        while (portOps.charReady(port)) {
            std::uint8_t ch;
            portOps.getChar(port, ch);
            got += static_cast<char>(ch);
        }
        EXPECT_EQ(got, c.received);
        EXPECT_EQ(port->xoffReceived, c.xoff);
        EXPECT_EQ(u.line->sentText(), "") << "still held";
        portOps.closePort(port);
    }
}

// Reading LSR clears its error bits: the wait in the immediate send keeps
// what it reads there for the next getChar, which reports the overrun.
TEST_F(UartDriverTest, TheImmediateSendKeepsTheLineErrorsItReads) {
    auto& u = addUart(UartKind::u16450, 1);
    openAt(1, 9600);
    auto ct = u.uart->charTime();
    {
        // With interrupts on, the service would take a before b arrives, and there would be no
        // overrun left for sendImmediate to find.
        pc::InterruptGuard guard;
        u.line->putOnWire("ab");
        pc::advanceClock(2 * ct);
        pc::safePoint();  // b overran a, with nobody to take either
        pc::outPort(port->base, 'p');
        pc::outPort(port->base, 'q');  // p shifting, q in THR for a character time
        serial::sendImmediate(port, 'r');
    }
    std::uint8_t ch = 0;
    portOps.getChar(port, ch);
    // The 16450 has a single receive holding register, so b has replaced a and is the one
    // character to read.
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(comResult, serial::reported(serial::errOverrun));
}

}  // namespace
