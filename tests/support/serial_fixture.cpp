#include "tests/support/serial_fixture.h"

#include "pc/machine.h"
#include "serial/port_registry.h"
#include "serial/serial_driver.h"

namespace testing_support {

void SerialFixture::SetUp() {
    FreshMachine::SetUp();
    serial::initSerialDriver();
}

void SerialFixture::TearDown() {
    for (auto& p : serial::portRegistry)
        if (p) serial::portOps.closePort(p);
    uarts.clear();
}

UartOnLoopback& SerialFixture::addUart(pc::UartKind kind, int com) {
    auto i = static_cast<std::size_t>(com);
    uarts.push_back(attachUart(kind, serial::comBase[i], serial::comIrq[i]));
    return uarts.back();
}

void SerialFixture::openAt(int com, std::int32_t baud, std::uint16_t rx, std::uint16_t tx) {
    serial::portOps.openPort(port, static_cast<std::uint8_t>(com), rx, tx);
    ASSERT_EQ(serial::comResult, 0);
    serial::portOps.setLineParams(port, baud, 0, 8, 1);
}

void SerialFixture::runChars(const UartOnLoopback& u, int count) {
    for (int i = 0; i < count; ++i) run(u.uart->charTime());
}

void SerialFixture::run(pc::Nanos d) {
    pc::advanceClock(d);
    pc::safePoint();
}

}  // namespace testing_support
