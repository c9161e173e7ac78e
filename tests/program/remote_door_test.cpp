// The whole door on the emulated PC for a caller on COM2 behind the loopback
// line: what the wire carries, at what rate, and what the files hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/lines/line.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "serial/port_operations.h"
#include "serial/port_record.h"
#include "door_kit/session/door_session.h"
#include "status_door/status_door.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/uart_bench.h"

namespace {

using testing_support::exitCodeOf;

class RemoteDoorTest : public testing_support::FreshMachine {
protected:
    testing_support::SampleBbs bbs;
    testing_support::UartOnLoopback com2;
    void SetUp() override {
        FreshMachine::SetUp();
        setenv("DOOR_DRIVE_C", bbs.root.path.c_str(), 1);
        setenv("SYSTEM", "C:\\BBS", 1);
        bbs.setUser("localMode", "0");
        bbs.setUser("captureOn", "1");
        bbs.setUser("baudRate", "2400");
        bbs.writeFiles();
        pc::setCommandLine({"door", "1"});
    }
    void TearDown() override {
        unsetenv("DOOR_DRIVE_C");
        unsetenv("SYSTEM");
    }
    int runDoor() {
        auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(bbs.door);
        int code = exitCodeOf([] { statusdoor::runStatusDoor(); });
        pc::finishOutput();
        std::filesystem::current_path(cwd);
        return code;
    }
};

TEST_F(RemoteDoorTest, CallerReceivesTheScreenAtTheLineRate) {
    com2 = testing_support::attachUart(pc::UartKind::u16550A, 0x2F8, 3);
    EXPECT_EQ(runDoor(), 0);
    auto wire = com2.line->sentText();
    EXPECT_EQ(wire, bbs.captureText()) << "the capture file holds what the line carried";
    EXPECT_NE(wire.find("ZAL-STATUS-DOOR V1.0 BETA"), std::string::npos);
    EXPECT_EQ(wire.substr(wire.size() - 7), "\x1b[37m\r\n") << "complete, to the last line end";
    EXPECT_EQ(com2.line->baud(), 2400);
    auto& sent = com2.line->sent();
    auto charTime = com2.uart->charTime();
    for (std::size_t i = 1; i < sent.size(); ++i) ASSERT_GE(sent[i].at - sent[i - 1].at, charTime) << i;
    auto span = sent.back().at - sent.front().at;
    EXPECT_LT(span, static_cast<pc::Nanos>(sent.size()) * charTime * 102 / 100) << "within 2% of the line rate";
    EXPECT_TRUE(com2.line->dtr());
    EXPECT_TRUE(com2.line->rts()) << "the close leaves DTR and RTS up for the BBS";
    EXPECT_EQ(bbs.callerRecord().size(), 1453u);
}

TEST_F(RemoteDoorTest, NoUartAtTheConfiguredPort) {
    EXPECT_EQ(runDoor(), 10);
    EXPECT_EQ(testing_support::screenRow(1, 1, 27), "\xFE Failed to open port: 8906");
    EXPECT_EQ(bbs.callerRecord(), bbs.user);
}

TEST_F(RemoteDoorTest, ConfiguredBaseAndIrqAreUsed) {
    bbs.setConfig("portBaseText", "760");
    bbs.setConfig("portIrq", "5");
    bbs.setConfig("portVectorText", "$0D");
    bbs.writeFiles();
    com2 = testing_support::attachUart(pc::UartKind::u16450, 0x2F8, 5);
    EXPECT_EQ(runDoor(), 0);
    EXPECT_NE(com2.line->sentText().find("ZAL-STATUS-DOOR"), std::string::npos);
}

TEST_F(RemoteDoorTest, AnIrqOrVectorThePcLacksFailsTheOpenAtOnce) {
    for (auto [irq, vector] : {std::pair{"16", ""}, {"255", ""}, {"0", "$FF"}}) {
        testing_support::resetEverything();
        bbs.setConfig("portIrq", irq);
        bbs.setConfig("portVectorText", vector);
        bbs.writeFiles();
        pc::setCommandLine({"door", "1"});
        com2 = testing_support::attachUart(pc::UartKind::u16550A, 0x2F8, 3);
        auto start = pc::now();
        EXPECT_EQ(runDoor(), 10) << irq << " " << vector;
        EXPECT_EQ(testing_support::screenRow(1, 1, 27), "\xFE Failed to open port: 8906") << irq << " " << vector;
        EXPECT_EQ(com2.line->sentText(), "");
        EXPECT_LT(pc::now() - start, pc::nanosPerSecond / 10) << "at once";
        EXPECT_EQ(bbs.callerRecord(), bbs.user);
    }
}

// A caller who stops reading mid-screen holds the door's output. A CTS change
// meanwhile has the interrupt service send at once with interrupts off; the
// door then still ends soon after the caller hangs up or the BBS asks it to.
struct StallEnd {
    const char* name;
    bool hangUp;
    pc::Nanos within;  // from the end asked for to the door's end
};

void PrintTo(const StallEnd& e, std::ostream* os) { *os << e.name; }

class StalledCallerTest : public RemoteDoorTest, public testing::WithParamInterface<StallEnd> {};

TEST_P(StalledCallerTest, TheDoorEndsSoonAfter) {
    bbs.setUser("baudRate", "115200");
    bbs.writeFiles();
    com2 = testing_support::attachUart(pc::UartKind::u16450, 0x2F8, 3);
    constexpr pc::Nanos second = pc::nanosPerSecond;
    pc::Nanos stalledAt = -1, endAt = -1;
    bool ctsChanged = false, released = false;
    pc::setIdleHook([&] {
        auto t = pc::now();
        if (stalledAt < 0) {
            if (com2.line->sent().size() >= 500) {
                com2.line->setAccepting(false);
                stalledAt = t;
            }
        } else if (t - stalledAt > 60 * second) {
            if (!released) ADD_FAILURE() << "the door is still held a minute after the caller stopped reading";
            released = true;
            com2.line->setAccepting(true);
        } else if (!ctsChanged && t - stalledAt > 2 * second) {
            com2.line->setInputs(pc::lineDsr | pc::lineDcd);
            ctsChanged = true;
        } else if (endAt < 0 && t - stalledAt > 3 * second) {
            endAt = t;
            if (GetParam().hangUp)
                com2.line->setInputs(pc::lineDsr);
            else
                pc::raiseHostSignal(pc::HostSignal::terminate);
        }
        return false;
    });
    EXPECT_EQ(runDoor(), 0);
    ASSERT_GE(endAt, 0) << "the script ran";
    EXPECT_LT(pc::now() - endAt, GetParam().within);
    EXPECT_GT(com2.line->sent().size(), 500u);
}

INSTANTIATE_TEST_SUITE_P(, StalledCallerTest,
                         testing::Values(StallEnd{"HangsUp", true, pc::nanosPerSecond},
                                         // shutdown's drain waits 100 ticks for a line that takes nothing
                                         StallEnd{"Sigterm", false, 7 * pc::nanosPerSecond}),
                         [](auto& i) { return std::string(i.param.name); });

// A caller's keys as fast as the line brings them: the door takes them at its
// own speed, not once per wake-up, so nothing waits in the ring. Once the
// keys are on the wire the machine sleeps as it does unscripted.
class KeysAtTheLineRateTest : public RemoteDoorTest {
protected:
    void SetUp() override {
        RemoteDoorTest::SetUp();
        bbs.setUser("baudRate", "115200");
        bbs.setUser("captureOn", "0");
        bbs.wisdomLines = {"1", "wait\x01here"};
        bbs.writeFiles();
        com2 = testing_support::attachUart(pc::UartKind::u16550A, 0x2F8, 3);
    }
    bool wireHas(const std::string& text) const { return com2.line->sentText().find(text) != std::string::npos; }
    // The time the first character of `text` left the UART, after `from`.
    pc::Nanos sentAt(const std::string& text, std::size_t from = 0) const {
        auto at = com2.line->sentText().find(text, from);
        return at == std::string::npos ? -1 : com2.line->sent()[at].at;
    }
    // Scripts the idle until `keys` go on the wire once `cue` has been sent,
    // then lets the machine sleep as it would; a door still running ten
    // minutes on ends, so that the test fails instead of hanging.
    void sendWhenSent(const std::string& cue, const std::string& keys) {
        pc::setIdleHook([this, cue, keys] {
            if (pc::now() > 600 * pc::nanosPerSecond && !stopped_) {
                pc::raiseHostSignal(pc::HostSignal::terminate);
                stopped_ = true;
            }
            if (auto* port = session::door().portHandle) {
                mostQueued = std::max(mostQueued, port->rxCount);
                overflows = port->rxOverflows;
            }
            if (keysAt < 0) {
                if (!wireHas(cue)) return false;
                keysAt = pc::now();
                com2.line->putOnWire(keys);
            }
            pc::advanceClockTo(pc::wakeWithoutHook());
            return true;
        });
    }
    pc::Nanos keysAt = -1;
    // The most keys seen waiting in the driver's ring as the machine went to
    // sleep, and the keys the ring had no room for.
    std::uint16_t mostQueued = 0, overflows = 0;

private:
    bool stopped_ = false;
};

TEST_F(KeysAtTheLineRateTest, APasteIntoAChatIsEchoedWholeAndInOrderAtTheLineRate) {
    // 900 characters, within the receive ring: 15 lines of 59 letters, each
    // ended by Enter; then EXIT ends the chat and a Space the pause.
    std::string paste, echo;
    for (int l = 0; l < 15; ++l) {
        std::string letters;
        for (int i = 0; i < 59; ++i) letters += static_cast<char>('a' + (l + i) % 26);
        paste += letters + "\r";
        echo += letters + "\r\n";
    }
    ASSERT_EQ(paste.size(), 900u);
    pc::pushScan(59);  // F1 at the pause: the sysop starts a chat
    const std::string greeting = "How can I help you?\r\n";
    sendWhenSent(greeting, paste + "EXIT\r ");
    EXPECT_EQ(runDoor(), 0);
    ASSERT_GE(keysAt, 0) << com2.line->sentText();
    auto wire = com2.line->sentText();
    auto from = wire.find(greeting) + greeting.size();
    auto after = std::regex_replace(wire.substr(from), std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_EQ(after.substr(0, echo.size() + 6), echo + "EXIT\r\n") << "every key echoed, in order";
    EXPECT_NE(after.find("Ending Chat."), std::string::npos);
    EXPECT_EQ(overflows, 0);
    EXPECT_LT(mostQueued, 32) << "keys taken as they come";
    // The echo leaves at the line rate behind the keys: 915 characters and a
    // colour change, a few character times after the last key came.
    auto lastEcho = sentAt(echo.substr(echo.size() - 60), from);
    EXPECT_LT(lastEcho - keysAt, 930 * com2.uart->charTime());
}

TEST_F(KeysAtTheLineRateTest, ASpaceAfterFiveThousandKeysEndsThePauseAtOnce) {
    const std::string keys = std::string(5000, 'x') + " ";
    sendWhenSent("Space to Resume", keys);
    EXPECT_EQ(runDoor(), 0);
    ASSERT_GE(keysAt, 0);
    auto spaceArrives = keysAt + static_cast<pc::Nanos>(keys.size()) * com2.uart->charTime();
    auto erased = sentAt("\b \b", com2.line->sentText().find("Space to Resume"));
    ASSERT_GE(erased, 0) << "the pause ended";
    EXPECT_LT(erased - spaceArrives, 8 * com2.uart->charTime()) << "within a few character times of the Space";
    EXPECT_EQ(overflows, 0);
    EXPECT_LT(mostQueued, 32) << "keys taken as they come";
}

}  // namespace
