// A door brought up by the kit's own start-up on the emulated PC: a sample
// BBS on disk, and (for a remote caller) a 16550A on COM2 behind the
// loopback line.
#pragma once
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/uart_bench.h"

namespace testing_support {

class DoorFixture : public FreshMachine {
protected:
    SampleBbs bbs;
    UartOnLoopback com2{};

    void SetUp() override;
    void TearDown() override;
    // Start-up as the program runs it; remote callers get the UART.
    void startDoor(bool remote = true);
    // The caller types: the bytes arrive at the line's rate.
    void callerTypes(const std::string& bytes);
    // What happens while the door waits: at each of its waits the next act,
    // and a character time passes.
    using Acts = std::vector<std::function<void()>>;
    void whileWaiting(std::initializer_list<Acts> acts);
    // The caller's keys, one a wait.
    Acts callerKeys(const std::string& keys);
    void advanceTicks(std::uint32_t n);
    // What the caller's wire has carried since the last call.
    std::string wire();
    // Runs `body`, which must end the door; the caller record it wrote is decoded.
    int expectDoorEnds(const std::function<void()>& body);
    std::int32_t recordTimeLeft() const;
    std::uint8_t recordByte(std::size_t offset) const;

private:
    std::size_t wireSeen_ = 0;
    std::deque<std::function<void()>> later_;
};

}  // namespace testing_support
