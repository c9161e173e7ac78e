// Records shared between nodes: counted, read and added whole, and locks
// another node holds waited for through the input poll for as long as the
// door allows, never longer.
#include "door_kit/session/shared_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "door_kit/session/door_session.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/lines/line.h"
#include "pc/host_status.h"
#include "serial/tick_timer.h"
#include "tests/support/door_fixture.h"
#include "tests/support/host_tools.h"

namespace {

using session::door;
using testing_support::readWhole;
using testing_support::writeWhole;

class SharedFileTest : public testing_support::DoorFixture {
protected:
    session::SharedFile f;
    const char* name = "C:\\BBS\\WALL.DAT";
    std::filesystem::path hostFile() { return bbs.bbs / "WALL.DAT"; }
    // Another node's handle on the same file.
    pc::DosHandle otherNode() {
        pc::DosHandle h = 0;
        EXPECT_EQ(pc::dosOpen(name, 0x42, h), 0);
        return h;
    }
    // Runs `act` once the door has waited `idles` times.
    void afterIdles(int idles, std::function<void()> act) {
        pc::setIdleHook([=, n = 0]() mutable {
            if (++n == idles) act();
            return false;
        });
    }
    // The other node locks record 1 now, and adds "theirs" as it once the
    // door has waited `idles` times.
    void addsSecondAfterIdles(pc::DosHandle other, int idles) {
        ASSERT_EQ(pc::dosLock(other, 8, 8), 0);
        afterIdles(idles, [other] {
            std::uint32_t at = 0;
            std::uint16_t n = 0;
            pc::dosSeek(other, 0, 8, at);
            pc::dosWrite(other, rec("theirs").data(), 8, n);
            pc::dosUnlock(other, 8, 8);
        });
    }
    static std::string rec(const std::string& s) { return s + std::string(8 - s.size(), '.'); }
};

TEST_F(SharedFileTest, RecordsAreCountedReadAndAddedWhole) {
    startDoor(false);
    session::openSharedFile(f, name, 8);
    EXPECT_TRUE(std::filesystem::exists(hostFile())) << "made when missing";
    EXPECT_EQ(session::sharedRecordCount(f), 0);
    // A wait of 0 ticks is enough, since no other node holds a lock here.
    for (auto s : {"one", "two", "three"}) EXPECT_TRUE(session::appendSharedRecord(f, rec(s).data(), 0));
    EXPECT_EQ(readWhole(hostFile()), rec("one") + rec("two") + rec("three"));
    EXPECT_EQ(session::sharedRecordCount(f), 3);
    char r[8];
    EXPECT_TRUE(session::readSharedRecord(f, 1, r));
    EXPECT_EQ(std::string(r, 8), rec("two"));
    // Indexes start at 0, so with three records 3 is the first one past the end.
    EXPECT_FALSE(session::readSharedRecord(f, 3, r));
    EXPECT_FALSE(session::readSharedRecord(f, -1, r));
    session::writeSharedRecord(f, 0, rec("ONE").data());
    EXPECT_EQ(readWhole(hostFile()).substr(0, 8), rec("ONE"));
    session::closeSharedFile(f);
    EXPECT_EQ(f.handle, 0);
}

TEST_F(SharedFileTest, ARecordCutShortIsNotOneAndTheNextTakesItsPlace) {
    // 11 bytes hold one whole record and 3 bytes over. The new record is written at 1 * 8 = 8,
    // over those bytes, and the file ends at 16.
    writeWhole(hostFile(), rec("one") + "two");
    startDoor(false);
    session::openSharedFile(f, name, 8);
    EXPECT_EQ(session::sharedRecordCount(f), 1);
    char r[8];
    EXPECT_FALSE(session::readSharedRecord(f, 1, r));
    EXPECT_TRUE(session::appendSharedRecord(f, rec("new").data(), 0));
    EXPECT_EQ(readWhole(hostFile()), rec("one") + rec("new"));
}

// A full disk (no file may grow past half a record beyond the file's 124):
// the record does not fit, nothing is added, the host's log says why and
// the call goes on; the part that fitted is no record, and the next one
// added once there is room takes its place.
TEST_F(SharedFileTest, AFullDiskAddsNothingAndSaysSo) {
    std::string records;
    for (int i = 0; i < 124; ++i) records += rec(std::to_string(i));
    writeWhole(hostFile(), records);
    startDoor(false);
    session::openSharedFile(f, name, 8);
    bool added = true;
    // (The log is captured in a file too: the limit leaves it room.)
    testing::internal::CaptureStderr();
    testing_support::withFileSizeLimit(996, [&] { added = session::appendSharedRecord(f, rec("three").data(), 0); });
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(added);
    EXPECT_TRUE(f.diskFull);
    EXPECT_EQ(session::sharedRecordCount(f), 124);
    EXPECT_NE(log.find("WALL.DAT is " + hostFile().string() +
                       ": cannot write it: File too large; the record was not added, the call goes on\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(pc::doorEnd(), pc::DoorEnd::running) << "no run-time error";
    EXPECT_TRUE(session::appendSharedRecord(f, rec("four").data(), 0));
    EXPECT_FALSE(f.diskFull);
    EXPECT_EQ(readWhole(hostFile()), records + rec("four"));
}

// Two nodes add at the same moment: the other one locked the end first and
// adds its record meanwhile; this node's goes after it.
TEST_F(SharedFileTest, AddingWaitsForTheNodeThatAddsAtTheSameMoment) {
    writeWhole(hostFile(), rec("first"));
    startDoor(false);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    addsSecondAfterIdles(other, 5);
    auto start = serial::currentTicks();
    EXPECT_TRUE(session::appendSharedRecord(f, rec("ours").data(), 182));
    EXPECT_EQ(readWhole(hostFile()), rec("first") + rec("theirs") + rec("ours"));
    EXPECT_LT(serial::currentTicks() - start, 182);
}

// The lock taken to add a record goes as soon as the record is there: the
// other nodes may lock it at once (to read or rewrite it), as they may the
// record a node that added at the same moment wrote.
TEST_F(SharedFileTest, AnAddedRecordIsFreeForTheOtherNodesAtOnce) {
    startDoor(false);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    ASSERT_TRUE(session::appendSharedRecord(f, rec("first").data(), 0));
    EXPECT_EQ(pc::dosLock(other, 0, 8), 0) << "the record just added";

    addsSecondAfterIdles(other, 2);
    ASSERT_TRUE(session::appendSharedRecord(f, rec("ours").data(), 182));
    EXPECT_EQ(readWhole(hostFile()), rec("first") + rec("theirs") + rec("ours"));
    EXPECT_EQ(pc::dosLock(other, 8, 8), 0) << "theirs, which this node locked and found written";
    EXPECT_EQ(pc::dosLock(other, 16, 8), 0) << "ours";
}

// Only another node's lock is waited for. A lock refused for any other
// reason (every entry of the lock table taken) is the run-time error report
// with its cause, at once, as every failure of the file is.
struct LockingCall {
    const char* name;
    std::function<void(session::SharedFile&)> call;
};

void PrintTo(const LockingCall& c, std::ostream* os) { *os << c.name; }

class RefusedLockTest : public SharedFileTest, public testing::WithParamInterface<LockingCall> {};

TEST_P(RefusedLockTest, IsARunTimeError) {
    startDoor(false);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    for (std::uint32_t i = 0; i < pc::dosLockTable; ++i) ASSERT_EQ(pc::dosLock(other, 1000 + i, 1), 0);
    auto start = serial::currentTicks();
    EXPECT_EQ(testing_support::exitCodeOf([this] { GetParam().call(f); }), 5);
    EXPECT_EQ(serial::currentTicks() - start, 0) << "without waiting";
    ASSERT_NE(pc::fileFailure(), nullptr);
    EXPECT_EQ(pc::fileFailure()->action, pc::FileAction::lock);
    EXPECT_EQ(pc::fileFailure()->hostPath, hostFile().string());
}

INSTANTIATE_TEST_SUITE_P(
    TableFull, RefusedLockTest,
    testing::Values(LockingCall{"Lock", [](auto& f) { session::lockRecord(f, 0, 182); }},
                    LockingCall{"Append", [](auto& f) { session::appendSharedRecord(f, "record..", 182); }}),
    [](auto& i) { return std::string(i.param.name); });

TEST_F(SharedFileTest, ALockHeldPastTheDoorsTimeGivesUpThenAndThePollRunsMeanwhile) {
    writeWhole(hostFile(), rec("first"));
    startDoor(false);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    // Covers record 0 and also offset 8, where an append would go, so both calls below meet the
    // same lock.
    ASSERT_EQ(pc::dosLock(other, 0, 0x10000), 0);
    afterIdles(3, [] { pc::pushScan(31); });  // Alt-S, while the door waits
    auto start = serial::currentTicks();
    EXPECT_FALSE(session::lockRecord(f, 0, 182));
    auto waited = serial::currentTicks() - start;
    // 182 ticks are 10 * 18.2; one tick more is allowed for the last wait.
    EXPECT_GE(waited, 182);
    EXPECT_LE(waited, 183) << "and no longer: ten seconds";
    EXPECT_EQ(door().user.flagS, 1) << "the sysop's key was taken during the wait";
    pc::setIdleHook(nullptr);
    EXPECT_FALSE(session::appendSharedRecord(f, rec("ours").data(), 18));
    EXPECT_EQ(readWhole(hostFile()), rec("first")) << "nothing added";
    pc::dosUnlock(other, 0, 0x10000);
    // With no time to wait the lock is still tried once, and it succeeds because the range is free
    // again.
    EXPECT_TRUE(session::lockRecord(f, 0, 0));
    EXPECT_EQ(pc::dosLock(other, 0, 8), pc::dosErrLockViolation) << "this node's now";
    session::unlockRecord(f, 0);
    EXPECT_EQ(pc::dosLock(other, 0, 8), 0);
}

// The same waits in seconds: 10 seconds are 182 ticks; the record added
// says its number.
TEST_F(SharedFileTest, WaitsInSecondsAndTheNumberOfTheRecordAdded) {
    using std::chrono::seconds;
    writeWhole(hostFile(), rec("first"));
    startDoor(false);
    session::openSharedFile(f, name, 8);
    EXPECT_EQ(session::appendSharedRecord(f, rec("two").data(), seconds(0)), std::optional<std::int32_t>(1));
    EXPECT_EQ(session::appendSharedRecord(f, rec("three").data(), seconds(1)), std::optional<std::int32_t>(2));
    auto other = otherNode();
    ASSERT_EQ(pc::dosLock(other, 0, 0x10000), 0);
    for (auto [wait, ticks] : {std::pair{10, 182}, std::pair{1, 18}, std::pair{0, 0}}) {
        SCOPED_TRACE(wait);
        auto start = serial::currentTicks();
        EXPECT_FALSE(session::lockRecord(f, 0, seconds(wait)));
        auto waited = serial::currentTicks() - start;
        EXPECT_GE(waited, ticks);
        EXPECT_LE(waited, ticks + 1);
    }
    auto start = serial::currentTicks();
    EXPECT_EQ(session::appendSharedRecord(f, rec("four").data(), seconds(2)), std::nullopt);
    EXPECT_GE(serial::currentTicks() - start, 36);
    EXPECT_EQ(readWhole(hostFile()), rec("first") + rec("two") + rec("three")) << "nothing added";
}

TEST_F(SharedFileTest, OneCallChangesARecordUnderItsLock) {
    using std::chrono::seconds;
    writeWhole(hostFile(), rec("aaaa") + rec("bbbb"));
    startDoor(false);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    bool lockedMeanwhile = false;
    EXPECT_TRUE(session::updateSharedRecord(f, 1, seconds(1), [&](std::uint8_t* r) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 8), rec("bbbb")) << "as the file holds it";
        r[0] = 'B';
        lockedMeanwhile = pc::dosLock(other, 8, 8) == pc::dosErrLockViolation;
    }));
    EXPECT_TRUE(lockedMeanwhile) << "the record is this node's while it changes";
    EXPECT_EQ(pc::dosLock(other, 8, 8), 0) << "and let go afterwards";
    pc::dosUnlock(other, 8, 8);
    EXPECT_TRUE(session::updateSharedRecord(f, 3, seconds(0), [](std::uint8_t* r) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 8), std::string(8, '\0')) << "a new record starts as zeros";
        r[7] = 'z';
    }));
    EXPECT_EQ(readWhole(hostFile()), rec("aaaa") + "Bbbb...." + std::string(8, '\0') + std::string(7, '\0') + "z");
    ASSERT_EQ(pc::dosLock(other, 0, 8), 0);
    bool called = false;
    EXPECT_FALSE(session::updateSharedRecord(f, 0, seconds(1), [&](std::uint8_t*) { called = true; }));
    EXPECT_FALSE(called) << "nothing read or changed without the lock";
    EXPECT_FALSE(session::updateSharedRecord(f, -1, seconds(0), [&](std::uint8_t*) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(readWhole(hostFile()).substr(0, 8), rec("aaaa"));
}

TEST_F(SharedFileTest, ACallerWhoHangsUpWhileTheDoorWaitsEndsIt) {
    startDoor(true);
    session::openSharedFile(f, name, 8);
    auto other = otherNode();
    ASSERT_EQ(pc::dosLock(other, 0, 8), 0);
    // The new inputs leave out carrier detect, which is how the line shows a hang-up. This needs
    // the remote start above, as a local door has no line.
    afterIdles(3, [this] { com2.line->setInputs(pc::lineCts | pc::lineDsr); });
    // 18200 ticks are 1000 seconds, far more than three waits, so it is the hang-up and not the
    // time limit that ends the door.
    expectDoorEnds([this] { session::lockRecord(f, 0, 18200); });
    EXPECT_EQ(recordByte(740), 1) << "carrier lost";
}

TEST_F(SharedFileTest, AFileThatCannotBeOpenedIsARunTimeErrorWithItsCause) {
    startDoor(false);
    // A missing file would be made, but its folder NONE does not exist, so opening fails and the
    // program ends with code 3.
    EXPECT_EQ(testing_support::exitCodeOf([this] { session::openSharedFile(f, "C:\\BBS\\NONE\\WALL.DAT", 8); }), 3);
    ASSERT_NE(pc::fileFailure(), nullptr);
    EXPECT_EQ(pc::fileFailure()->hostPath, (bbs.bbs / "NONE" / "WALL.DAT").string());
    EXPECT_EQ(pc::fileFailure()->action, pc::FileAction::readWrite);
}

}  // namespace
