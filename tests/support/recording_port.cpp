#include "tests/support/recording_port.h"

#include "door_kit/session/door_session.h"
#include "serial/port_operations.h"

namespace testing_support {
namespace {
std::string wire;
serial::PortRecord port{};
}  // namespace

std::string& recordCallerWire() {
    wire.clear();
    serial::portOps.putChar = [](serial::PortHandle, std::uint8_t c) {
        serial::comResult = 0;
        wire += static_cast<char>(c);
    };
    serial::portOps.bufferStatus = [](serial::PortHandle, std::uint16_t& rxFree, std::uint16_t& txFree,
                                      std::uint16_t& rxUsed, std::uint16_t& txUsed) {
        rxFree = txFree = 1000;
        rxUsed = txUsed = 0;
    };
    session::door().user.localMode = 0;
    session::door().portHandle = &port;
    return wire;
}

}  // namespace testing_support
