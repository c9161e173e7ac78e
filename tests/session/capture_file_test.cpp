// The session's capture once the call has begun: a capture that cannot be
// written or opened stops with a notice on the status line and a line in
// the host's log, and the call goes on to its ordinary end.
#include "door_kit/session/capture_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/host_status.h"
#include "pc/keyboard.h"
#include "tests/support/door_fixture.h"
#include "tests/support/fresh_machine.h"

namespace {

using session::door;
using testing_support::readWhole;
using testing_support::screenAttr;
using testing_support::screenRow;

class CaptureFileTest : public testing_support::DoorFixture {
protected:
    std::filesystem::path file = bbs.capture / "KVCAP1.CAP";
    void SetUp() override {
        DoorFixture::SetUp();
        bbs.setUser("statusLineOn", "1");
        bbs.setConfig("statusPageFg", "14");
        bbs.setConfig("statusBg", "1");
    }
    // What the host's log says while `body` runs.
    static std::string logged(const std::function<void()>& body) {
        testing::internal::CaptureStderr();
        body();
        return testing::internal::GetCapturedStderr();
    }
    static std::string blanked(std::string text) {
        text.resize(80, ' ');
        return text;
    }
};

// A full disk under the capture (every write fails as on /dev/full): the
// capture stops at once, the caller gets everything, the sysop sees why,
// and the record is written back at the end with capture off.
TEST_F(CaptureFileTest, AFullDiskStopsTheCaptureAndTheCallGoesOn) {
    bbs.setUser("captureOn", "1");
    startDoor();
    terminal::writeText("kept ");
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, door().captureFile.fd), 0);
    close(full);
    wire();
    auto log = logged([] { terminal::writeText("lost"); });
    terminal::writeText(" still sent");
    EXPECT_EQ(wire(), "lost still sent") << "the caller gets everything";
    EXPECT_EQ(door().user.captureOn, 0);
    EXPECT_FALSE(pc::isOpen(door().captureFile));
    EXPECT_TRUE(pc::captureFailed()) << "a failed end for the host";
    EXPECT_NE(log.find("KVCAP1.CAP is " + file.string() + ": cannot write it: No space left on device; the capture "
                       "stopped, the call goes on\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(screenRow(2), blanked("\xFE Capture stopped: KVCAP1.CAP cannot be written (see the log)"));
    EXPECT_EQ(screenAttr(2, 1), 0x1E) << "the page colour on the status background";
    EXPECT_EQ(screenRow(1, 71, 1), "q") << "the flag shows capture off";
    session::doorShutdown();
    EXPECT_EQ(bbs.callerRecord()[757], 0) << "written back, capture off";
    EXPECT_EQ(readWhole(file), "kept ");
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::running) << "no run-time error";
}

// Alt-Q where the capture cannot be made (here a pipe in its place): the
// sysop is told, the flag stays "q", and Alt-Q tries again once the way is
// clear.
TEST_F(CaptureFileTest, AltQThatCannotOpenTheCaptureSaysSoAndTheCallGoesOn) {
    startDoor();
    ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    pc::pushScan(16);
    auto log = logged([] { sysop::pollInput(); });
    EXPECT_EQ(door().user.captureOn, 0);
    EXPECT_TRUE(pc::captureFailed());
    EXPECT_NE(log.find("KVCAP1.CAP is " + file.string() +
                       ": cannot open it for appending: a named pipe, not a file; the capture did not start, the "
                       "call goes on\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(screenRow(2), blanked("\xFE Capture not started: KVCAP1.CAP cannot be opened (see the log)"));
    EXPECT_EQ(screenRow(1, 71, 1), "q");

    std::filesystem::remove(file);
    pc::pushScan(16);
    sysop::pollInput();
    EXPECT_EQ(door().user.captureOn, 1);
    terminal::writeText("now");
    session::doorShutdown();
    EXPECT_EQ(readWhole(file), "now");
    EXPECT_EQ(bbs.callerRecord()[757], 1);
}

}  // namespace
