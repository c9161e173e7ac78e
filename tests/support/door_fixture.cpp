/*
 * Prepares a sample BBS, starts the door on it and plays the caller at the far end of the line.
 * SetUp only records the user's values; startDoor writes them to disk, so a test changes them
 * between the two. After that, caller input is either sent at once with callerTypes or queued with
 * whileWaiting for the door's own waits, and both need the UART of a remote start.
 */
#include "tests/support/door_fixture.h"

#include <cstdlib>

#include "console/console.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/direct_video.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "serial/serial_driver.h"

namespace testing_support {

void DoorFixture::SetUp() {
    FreshMachine::SetUp();
    setenv("DOOR_DRIVE_C", bbs.root.path.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);
    bbs.setUser("localMode", "0");
    bbs.setUser("baudRate", "38400");
    bbs.setUser("timeLeft", "3600");
}

void DoorFixture::TearDown() {
    unsetenv("DOOR_DRIVE_C");
    unsetenv("SYSTEM");
}

void DoorFixture::startDoor(bool remote) {
    if (!remote) bbs.setUser("localMode", "1");
    // 0x2F8 and interrupt 3 are the standard COM2 settings.
    if (remote) com2 = attachUart(pc::UartKind::u16550A, 0x2F8, 3);
    // The files must be on disk before the start-up below reads them.
    bbs.writeFiles();
    pc::setCommandLine({"door", "1"});
    console::init();
    sysop::videoInit();
    serial::initSerialDriver();
    session::doorKitInit();
}

void DoorFixture::callerTypes(const std::string& bytes) {
    com2.line->offer(bytes);
    // Runs one character time more than there are bytes, 4 for 3 bytes, so that the last one has
    // fully arrived.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        pc::advanceClock(com2.uart->charTime());
        pc::safePoint();
    }
}

void DoorFixture::whileWaiting(std::initializer_list<Acts> acts) {
    later_.clear();
    for (const auto& group : acts) later_.insert(later_.end(), group.begin(), group.end());
    pc::setIdleHook([this] {
        if (later_.empty()) return false;
        auto act = later_.front();
        // The act is taken off the queue before it runs, so it may itself call whileWaiting.
        later_.pop_front();
        act();
        pc::advanceClock(com2.uart->charTime());
        return true;
    });
}

DoorFixture::Acts DoorFixture::callerKeys(const std::string& keys) {
    Acts acts;
    for (char c : keys) acts.push_back([this, c] { com2.line->offer(std::string(1, c)); });
    return acts;
}

void DoorFixture::advanceTicks(std::uint32_t n) { pc::advanceTicks(n); }

std::string DoorFixture::wire() {
    // Bytes still on their way out must land first, or they would turn up in the next call's
    // result.
    pc::finishOutput();
    auto all = com2.line->sentText();
    auto fresh = all.substr(wireSeen_);
    wireSeen_ = all.size();
    return fresh;
}

int DoorFixture::expectDoorEnds(const std::function<void()>& body) {
    int code = exitCodeOf(body);
    // A body that returns without ending the door gives -1 and fails here too.
    EXPECT_EQ(code, 0);
    return code;
}

std::int32_t DoorFixture::recordTimeLeft() const {
    auto d = bbs.callerRecord();
    // Little-endian: bytes 10 0E 00 00 in hex give 3600. The top byte is widened to unsigned
    // first, since shifting it as an int could overflow.
    return static_cast<std::int32_t>(d[368] | d[369] << 8 | d[370] << 16 | static_cast<std::uint32_t>(d[371]) << 24);
}

std::uint8_t DoorFixture::recordByte(std::size_t offset) const { return bbs.callerRecord()[offset]; }

}  // namespace testing_support
