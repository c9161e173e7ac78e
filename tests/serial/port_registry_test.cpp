/*
 * Checks how ports are detected, opened, registered and closed, and that a failed open or a close
 * gives back what was taken. Tests attach simulated UARTs, adjust the default base, IRQ and vector
 * where needed, and open through portOps. They then compare UART registers, interrupt masks,
 * vectors and free heap with values sampled beforehand, so those samples must be taken before the
 * open. COM numbers passed to these calls count from 0, while registry and IRQ slots count from 1.
 */
#include "serial/port_registry.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/heap.h"
#include "pc/interrupts.h"
#include "pc/io_bus.h"
#include "pc/pic.h"
#include "pc/program_end.h"
#include "serial/port_operations.h"
#include "serial/uart_driver.h"
#include "tests/support/serial_fixture.h"

namespace {

using pc::UartKind;
using serial::comResult;
using serial::portOps;
using serial::PortHandle;

// Attaches no UART of its own, so a test can check an open that finds none.
class PortRegistryTest : public testing_support::SerialFixture {};

TEST_F(PortRegistryTest, DetectionOfEachKindAndTheFifoLeftAsFound) {
    struct Case {
        UartKind kind;
        std::uint8_t type;
        const char* name;
    };
    int com = 0;
    for (auto c : {Case{UartKind::u8250B, 1, "8250B"}, Case{UartKind::u16450, 2, "8250A/16450"},
                   Case{UartKind::u16550, 3, "16550"}, Case{UartKind::u16550A, 4, "16550A"}}) {
        auto& u = addUart(c.kind, com);
        EXPECT_EQ(serial::detectUart(u.uart->base(), true), c.type);
        EXPECT_STREQ(serial::uartTypeName(c.type), c.name);
        if (c.kind == UartKind::u16550A) {
            EXPECT_FALSE(u.uart->fifoEnabled()) << "was off, stays off";
        }
        ++com;
    }
    EXPECT_EQ(serial::detectUart(0x5228, true), 0);
    EXPECT_STREQ(serial::uartTypeName(0), "No UART");
    // Offset 2 is the FIFO control register: 0x01 turns the FIFO on and 0xC0 sets trigger level
    // 14.
    pc::outPort(static_cast<std::uint16_t>(serial::comBase[3] + 2), 0xC1);
    EXPECT_EQ(serial::detectUart(serial::comBase[3], false), 4);
    EXPECT_TRUE(uarts[3].uart->fifoEnabled()) << "was on, stays on at level 14";
    EXPECT_EQ(uarts[3].uart->fifoTrigger(), 14);
}

// Sizes are checked before the UART is looked for: no UART is attached yet, and still 9 and 65522
// give errBadSize. The limits themselves, 10 and 65521, are accepted at the end.
TEST_F(PortRegistryTest, OpenChecksInOrderAndLeaksNothing) {
    auto free = pc::heapFreeBytes();
    for (auto [rx, tx] : {std::pair<std::uint16_t, std::uint16_t>{9, 1000}, {1000, 65522}}) {
        portOps.openPort(port, 1, rx, tx);
        EXPECT_EQ(comResult, serial::errBadSize);
        EXPECT_EQ(port, nullptr);
    }
    portOps.openPort(port, 1, 1000, 1000);
    EXPECT_EQ(comResult, serial::errNoUart) << "no UART at COM2";
    EXPECT_EQ(pc::heapFreeBytes(), free);

    // Leaves 1200 bytes, enough for one 1000-byte buffer but not for two. Once the block is freed,
    // the unchanged total shows that the first buffer was returned. The size is kept because
    // heapFree needs it.
    auto hogSize = pc::heapFreeBytes() - 1200;
    void* hog = pc::heapAlloc(hogSize);
    addUart(UartKind::u16550A, 1);
    portOps.openPort(port, 1, 1000, 1000);
    EXPECT_EQ(comResult, serial::errNoMemory) << "the second buffer cannot be had";
    EXPECT_EQ(port, nullptr);
    pc::heapFree(hog, hogSize);
    EXPECT_EQ(pc::heapFreeBytes(), free);

    portOps.openPort(port, 1, 10, 65521);
    EXPECT_EQ(comResult, 0);
    portOps.closePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::heapFreeBytes(), free);
}

struct ResourceCase {
    const char* name;
    std::uint8_t irq, vector;
    // Expected comResult of the open; 0 marks an accepted combination.
    std::uint16_t result;
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class PortResources : public PortRegistryTest, public testing::WithParamInterface<ResourceCase> {};

TEST_P(PortResources, AnIrqOrVectorTheControllersLackFindsNoUart) {
    auto c = GetParam();
    auto u = testing_support::attachUart(UartKind::u16550A, 0x2F8, 3);
    // Sampled after the UART is attached and before the open, so a difference can only come from
    // the open.
    auto free = pc::heapFreeBytes();
    auto imr = pc::masterPic().imr;
    auto slaveImr = pc::slavePic().imr;
    auto found = pc::getVector(c.vector);
    // The zero keeps the default base, where a UART is present, so a refusal is due to the IRQ or
    // the vector.
    portOps.setComDefaults(1, 0, c.irq, c.vector);
    portOps.openPort(port, 1, 1000, 1000);
    EXPECT_EQ(comResult, c.result);
    // The checks below are for a refused open; an accepted one does take memory, the vector and
    // the mask bit.
    if (c.result == 0) return;
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::heapFreeBytes(), free);
    EXPECT_EQ(pc::masterPic().imr, imr);
    EXPECT_EQ(pc::slavePic().imr, slaveImr);
    EXPECT_EQ(pc::getVector(c.vector), found);
    EXPECT_EQ(u.uart->modemControl(), 0) << "the UART is not touched";
}

// Accepted vectors are the two controllers' ranges, 0x08 to 0x0F and 0x70 to 0x77, tried at their
// ends and just outside them. IRQ 15 is accepted and 16 is not. IRQ 3 with vector 0x70 shows that
// the two need not belong together.
INSTANTIATE_TEST_SUITE_P(, PortResources,
                         testing::Values(ResourceCase{"Irq16", 16, 0x0B, 8906}, ResourceCase{"Irq255", 255, 0x0B, 8906},
                                         ResourceCase{"VectorFF", 3, 0xFF, 8906},
                                         ResourceCase{"Vector07", 3, 0x07, 8906},
                                         ResourceCase{"Vector10", 3, 0x10, 8906},
                                         ResourceCase{"Vector6F", 3, 0x6F, 8906},
                                         ResourceCase{"Vector78", 3, 0x78, 8906},
                                         ResourceCase{"Irq15Vector77", 15, 0x77, 0},
                                         ResourceCase{"Irq0Vector08", 0, 0x08, 0},
                                         ResourceCase{"Irq3Vector70", 3, 0x70, 0},
                                         ResourceCase{"Irq3Vector0F", 3, 0x0F, 0}),
                         [](auto& i) { return std::string(i.param.name); });

TEST_F(PortRegistryTest, FifthOpenFindsNoSlot) {
    std::vector<PortHandle> open(4, nullptr);
    for (int com = 0; com < 5; ++com) addUart(UartKind::u16550A, com);
    for (std::size_t i = 0; i < 4; ++i) {
        // COM index 2 is passed over in favour of 4, because opening index 2 picks its settings by
        // machine class.
        portOps.openPort(open[i], static_cast<std::uint8_t>(i == 2 ? 4 : i), 100, 100);
        ASSERT_EQ(comResult, 0) << i;
        EXPECT_EQ(open[i]->registrySlot, i + 1);
        EXPECT_EQ(open[i]->irqSlot, i + 1);
    }
    portOps.openPort(port, 3, 100, 100);
    EXPECT_EQ(comResult, serial::errNoSlot);
    EXPECT_EQ(port, nullptr);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(serial::portRegistry[i], open[i]);
    // Frees entry 2 in the middle of the table, so the next open shows that the lowest free place
    // is reused.
    portOps.closePort(open[1]);
    portOps.openPort(port, 3, 100, 100);
    EXPECT_EQ(comResult, 0);
    EXPECT_EQ(port->registrySlot, 2) << "the freed entry and slot, lowest first";
}

// Opening COM index 2 first rewrites its defaults for the machine class: 0x3220 with IRQ 3 on a
// PS/2, 0x3E8 with IRQ 4 on an AT. The second open therefore ignores the 0x3333 just configured
// and finds no UART at 0x3E8, and the table keeps the new row even though the open failed.
TEST_F(PortRegistryTest, Com3RowByMachineClass) {
    pc::configureMachine(pc::MachineClass::ps2);
    EXPECT_TRUE(serial::isPs2Class());
    auto u = testing_support::attachUart(UartKind::u16550A, 0x3220, 3);
    portOps.openPort(port, 2, 100, 100);
    ASSERT_EQ(comResult, 0);
    EXPECT_EQ(port->base, 0x3220);
    EXPECT_EQ(port->irq, 3);
    EXPECT_EQ(port->vector, 0x0B);
    EXPECT_EQ(serial::comBase[2], 0x3220);
    portOps.closePort(port);

    pc::configureMachine(pc::MachineClass::at);
    EXPECT_FALSE(serial::isPs2Class());
    portOps.setComDefaults(2, 0x3333, 5, 0x0D);
    portOps.openPort(port, 2, 100, 100);
    EXPECT_EQ(comResult, serial::errNoUart);
    EXPECT_EQ(serial::comBase[2], 0x3E8) << "the row choice replaces a configured base";
    EXPECT_EQ(serial::comIrq[2], 4);
}

TEST_F(PortRegistryTest, SetComDefaultsKeepsWhatIsZero) {
    portOps.setComDefaults(1, 0, 0, 0);
    EXPECT_EQ(serial::comBase[1], 0x2F8);
    // The vector is not derived from the IRQ: IRQ 5 is stored while the vector stays at 0x0B, so a
    // caller who moves the IRQ has to pass the vector as well.
    portOps.setComDefaults(1, 0x2E8, 5, 0);
    EXPECT_EQ(serial::comBase[1], 0x2E8);
    EXPECT_EQ(serial::comIrq[1], 5);
    EXPECT_EQ(serial::comVector[1], 0x0B);
    portOps.setComDefaults(200, 1, 1, 1);
    EXPECT_EQ(comResult, 0) << "a port beyond COM8 changes nothing";
}

TEST_F(PortRegistryTest, OpenLeavesDtrAndRtsAndRaisesOut2) {
    auto& u = addUart(UartKind::u16550A, 1);
    // Offset 4 is the modem control register. RTS (0x02) is on before the open, and the open adds
    // OUT2 (0x08), giving 0x0A without raising DTR.
    pc::outPort(0x2F8 + 4, 0x02);
    openAt(1);
    EXPECT_EQ(u.uart->modemControl(), 0x0A);
    EXPECT_TRUE(u.line->rts());
    EXPECT_FALSE(u.line->dtr());
    // A clear bit in the mask register lets the IRQ through; IRQ 3 is bit 3.
    EXPECT_EQ(pc::masterPic().imr & 0x08, 0) << "IRQ 3 unmasked";
    EXPECT_EQ(pc::getVector(0x0B), serial::interruptEntry(1));
}

TEST_F(PortRegistryTest, CloseLeavesTheLinesUpAndPutsVectorAndMaskBack) {
    auto& u = addUart(UartKind::u16550A, 1);
    auto vector = pc::getVector(0x0B);
    auto imr = pc::masterPic().imr;
    openAt(1);
    // With these two options on, close would restore the UART registers and drop the lines, so
    // both are cleared to see what close does without them.
    serial::clearPortOptions(port, serial::optRestoreUart | serial::optDropLinesOnClose);
    serial::setDtr(port, true);
    serial::setRts(port, true);
    portOps.closePort(port);
    EXPECT_TRUE(u.line->dtr());
    EXPECT_TRUE(u.line->rts());
    EXPECT_EQ(u.uart->modemControl(), 0x03) << "OUT2 cleared";
    EXPECT_EQ(pc::getVector(0x0B), vector);
    EXPECT_EQ(pc::masterPic().imr, imr);
    // A non-zero value shows that closing a null handle sets comResult to 0 and does not just
    // leave it alone.
    comResult = 5;
    portOps.closePort(port);
    EXPECT_EQ(comResult, 0) << "a null handle is accepted";
}

TEST_F(PortRegistryTest, DefaultOptionsRestoreTheUartAndDropTheLines) {
    auto& u = addUart(UartKind::u16550A, 1);
    // Bit 0x80 of the line control register must be set first, because until then offset 0 is the
    // data register and the 6 would be transmitted. Writing 0x1B clears the bit again and sets
    // eight data bits with even parity. The open at 2400 baud changes the divisor to 48, so
    // finding 6 afterwards shows the restore.
    pc::outPort(0x2F8 + 3, 0x80);
    pc::outPort(0x2F8, 6);
    pc::outPort(0x2F8 + 3, 0x1B);
    openAt(1, 2400);
    serial::setDtr(port, true);
    portOps.closePort(port);
    EXPECT_EQ(u.uart->modemControl(), 0);
    EXPECT_EQ(u.uart->divisor(), 6);
    EXPECT_EQ(u.uart->lineControl(), 0x1B);
}

// The FIFO control register cannot be read back, so the former trigger level is not known at
// close. Only on or off is restored: a FIFO found on at level 4 comes back at level 8.
TEST_F(PortRegistryTest, RestoreTurnsTheFifoBackOnAtTriggerLevel8) {
    auto& u = addUart(UartKind::u16550A, 1);
    pc::outPort(0x2F8 + 2, 0x41);  // on at level 4
    openAt(1);
    EXPECT_EQ(u.uart->fifoTrigger(), 14) << "the detection at open leaves it at 14";
    portOps.closePort(port);
    EXPECT_TRUE(u.uart->fifoEnabled());
    EXPECT_EQ(u.uart->fifoTrigger(), 8);
    pc::outPort(0x2F8 + 2, 0x00);
    openAt(1);
    portOps.closePort(port);
    EXPECT_FALSE(u.uart->fifoEnabled()) << "found off, left off";
}

// Ending the program through a runtime error has to undo the open without help from the caller:
// the registry entry, vector, mask bit and heap are all put back.
TEST_F(PortRegistryTest, ExitCleanupClosesWhatIsStillOpen) {
    addUart(UartKind::u16550A, 1);
    auto vector = pc::getVector(0x0B);
    auto free = pc::heapFreeBytes();
    openAt(1);
    auto mine = port;
    EXPECT_THROW(pc::runtimeError(100), pc::ProgramExit);
    EXPECT_EQ(serial::portRegistry[0], nullptr);
    EXPECT_EQ(pc::getVector(0x0B), vector);
    EXPECT_NE(pc::masterPic().imr & 0x08, 0);
    EXPECT_EQ(pc::heapFreeBytes(), free);
    EXPECT_EQ(port, mine) << "the caller's own handle is not touched";
    // The cleanup has freed the port record, so the handle is cleared to keep later code from
    // using it.
    port = nullptr;
}

TEST_F(PortRegistryTest, HighIrqUsesBothControllers) {
    auto u = testing_support::attachUart(UartKind::u16550A, 0x2F8, 10);
    // IRQ 10 is input 2 of the second controller, hence vector 0x70 + 2 and mask bit 0x04. That
    // controller reports through input 2 of the first, whose bit 0x04 must be open as well.
    portOps.setComDefaults(1, 0, 10, 0x72);
    openAt(1);
    EXPECT_TRUE(port->options & serial::optHighIrq);
    EXPECT_EQ(pc::slavePic().imr & 0x04, 0);
    EXPECT_EQ(pc::masterPic().imr & 0x04, 0) << "the cascade line unmasked";
    serial::clearPortOptions(port, 0xFFFF);
    EXPECT_EQ(port->options, serial::optHighIrq);
    u.line->putOnWire("ab");
    // Run in separate steps so that the interrupt for the first character can be served before the
    // second arrives.
    for (int i = 0; i < 3; ++i) run(u.uart->charTime());
    EXPECT_EQ(port->rxCount, 2);
    EXPECT_EQ(pc::slavePic().isr, 0);
    EXPECT_EQ(pc::masterPic().isr, 0) << "both end-of-interrupts sent";
    // An in-service bit left set in either controller would block this interrupt, so a third
    // character arriving confirms that both were cleared.
    u.line->putOnWire("c");
    run(u.uart->charTime());
    EXPECT_EQ(port->rxCount, 3);
}

}  // namespace
