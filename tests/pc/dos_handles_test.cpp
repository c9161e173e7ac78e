// DOS file handles and record locking on host files: what INT 21h answers,
// and that a locked region is a host lock other processes meet.
#include "pc/dos_handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fresh_machine.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

class DosHandlesTest : public testing_support::FreshMachine {
protected:
    TempFolder dir;
    const char* name = "C:\\SHARED.DAT";
    void SetUp() override {
        FreshMachine::SetUp();
        testing_support::writeWhole(dir.path / "Shared.Dat", "0123456789");
        setenv("DOOR_DRIVE_C", dir.path.c_str(), 1);
    }
    void TearDown() override { unsetenv("DOOR_DRIVE_C"); }
    pc::DosHandle open(std::uint8_t mode = 0x42) {
        pc::DosHandle h = 0;
        EXPECT_EQ(pc::dosOpen(name, mode, h), 0);
        return h;
    }
    // In a process of its own: a host write lock on the bytes, as any other
    // program takes it (a classic fcntl lock).
    bool hostLock(off_t start, off_t length) {
        int fd = ::open((dir.path / "Shared.Dat").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = length;
        return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
    }
    bool otherProcessCanLock(off_t start, off_t length) {
        pid_t pid = fork();
        if (pid == 0) _exit(hostLock(start, length) ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(DosHandlesTest, ReadWriteAndSeekInPlace) {
    auto h = open();
    std::uint32_t at = 0;
    EXPECT_EQ(pc::dosSeek(h, 2, 0, at), 0);
    EXPECT_EQ(at, 10u) << "from the end: the size";
    EXPECT_EQ(pc::dosSeek(h, 0, 4, at), 0);
    std::uint16_t n = 0;
    EXPECT_EQ(pc::dosWrite(h, "ab", 2, n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(pc::dosSeek(h, 1, -3, at), 0);
    EXPECT_EQ(at, 3u);
    char buf[16] = {};
    EXPECT_EQ(pc::dosRead(h, buf, sizeof buf, n), 0);
    EXPECT_EQ(std::string(buf, n), "3ab6789") << "a read at the end gives what there is";
    EXPECT_EQ(pc::dosClose(h), 0);
    EXPECT_EQ(pc::dosClose(h), pc::dosErrInvalidHandle);
    EXPECT_EQ(pc::dosRead(h, buf, 1, n), pc::dosErrInvalidHandle);
    EXPECT_EQ(pc::dosRead(0, buf, 1, n), pc::dosErrInvalidHandle) << "handles 0-4 are DOS's devices";
}

TEST_F(DosHandlesTest, LockedRegionsKeepOtherHandlesOut) {
    auto a = open(), b = open();
    EXPECT_EQ(pc::dosLock(a, 2, 4), 0);
    EXPECT_EQ(pc::dosLock(b, 5, 1), pc::dosErrLockViolation) << "the last byte of a's region";
    EXPECT_EQ(pc::dosLock(b, 0, 3), pc::dosErrLockViolation) << "the first";
    EXPECT_EQ(pc::dosLock(b, 6, 1), 0) << "the byte after it";
    EXPECT_EQ(pc::dosLock(b, 0, 2), 0) << "the bytes before it";
    EXPECT_EQ(pc::dosLock(a, 3, 1), pc::dosErrLockViolation) << "a region overlapping one of its own";
    EXPECT_EQ(pc::dosLock(a, 100, 50), 0) << "beyond the end of the file";
    EXPECT_EQ(pc::dosUnlock(a, 2, 3), pc::dosErrLockViolation) << "only exactly the region locked";
    EXPECT_EQ(pc::dosUnlock(b, 2, 4), pc::dosErrLockViolation) << "only by the handle that locked it";
    EXPECT_EQ(pc::dosUnlock(a, 2, 4), 0);
    EXPECT_EQ(pc::dosUnlock(a, 2, 4), pc::dosErrLockViolation) << "not twice";
    EXPECT_EQ(pc::dosLock(b, 2, 4), 0) << "free once a unlocked it";
    EXPECT_EQ(pc::dosLock(a, 2, 4), pc::dosErrLockViolation);
    EXPECT_EQ(pc::dosClose(b), 0);
    EXPECT_EQ(pc::dosLock(a, 2, 4), 0) << "closing a handle frees its regions";
}

// A handle's number is given again once it is closed: the new handle
// starts with no regions of its own, whatever the old one held.
TEST_F(DosHandlesTest, ANewHandleWithAClosedOnesNumberLocksItsRegions) {
    auto old = open();
    ASSERT_EQ(pc::dosLock(old, 2, 4), 0);
    ASSERT_EQ(pc::dosLock(old, 100, 1), 0);
    ASSERT_EQ(pc::dosClose(old), 0);
    auto h = open();
    ASSERT_EQ(h, old) << "the lowest free number again";
    EXPECT_EQ(pc::dosLock(h, 2, 4), 0) << "the region the old handle held";
    EXPECT_EQ(pc::dosLock(h, 100, 1), 0);
    EXPECT_EQ(pc::dosUnlock(h, 2, 4), 0);
    for (std::uint32_t i = 1; i < pc::dosLockTable; ++i) EXPECT_EQ(pc::dosLock(h, 200 + i, 1), 0) << i;
    EXPECT_EQ(pc::dosLock(h, 300, 1), pc::dosErrSharingBufferExceeded) << "the table holds the new handle's only";
}

TEST_F(DosHandlesTest, TheProgramsEndClosesItsFilesAndFreesTheirLocks) {
    auto h = open();
    ASSERT_EQ(pc::dosLock(h, 0, 4), 0);
    EXPECT_EQ(testing_support::exitCodeOf([] { pc::endProgram(0); }), 0);
    std::uint16_t n = 0;
    char c;
    EXPECT_EQ(pc::dosRead(h, &c, 1, n), pc::dosErrInvalidHandle);
    EXPECT_TRUE(otherProcessCanLock(0, 4));
}

TEST_F(DosHandlesTest, LocksAreTheHostsLocks) {
    auto a = open();
    ASSERT_EQ(pc::dosLock(a, 100, 28), 0);
    EXPECT_FALSE(otherProcessCanLock(127, 1));
    EXPECT_TRUE(otherProcessCanLock(128, 1));
    EXPECT_TRUE(otherProcessCanLock(0, 100));
    ASSERT_EQ(pc::dosUnlock(a, 100, 28), 0);
    EXPECT_TRUE(otherProcessCanLock(100, 28));

    // A lock another process holds is met the same way.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = hostLock(4, 2) ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(pc::dosLock(a, 5, 10), pc::dosErrLockViolation);
    EXPECT_EQ(pc::dosLock(a, 6, 10), 0);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(pc::dosLock(a, 0, 6), 0) << "gone with the process that held it";
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(DosHandlesTest, ReadOnlyHandlesShareTheirLocksWithReaders) {
    auto r1 = open(0), r2 = open(0), w = open(2);
    EXPECT_EQ(pc::dosLock(r1, 0, 4), 0);
    EXPECT_EQ(pc::dosLock(r2, 0, 4), 0);
    EXPECT_EQ(pc::dosLock(w, 0, 4), pc::dosErrLockViolation);
    std::uint16_t n = 0;
    EXPECT_EQ(pc::dosWrite(r1, "x", 1, n), pc::dosErrAccessDenied) << "opened for reading only";
}

TEST_F(DosHandlesTest, TheLockTableAndEmptyRegions) {
    auto h = open();
    EXPECT_EQ(pc::dosLock(h, 0, 0), pc::dosErrInvalidFunction);
    for (std::uint32_t i = 0; i < pc::dosLockTable; ++i) ASSERT_EQ(pc::dosLock(h, i * 2, 1), 0) << i;
    EXPECT_EQ(pc::dosLock(h, 1000, 1), pc::dosErrSharingBufferExceeded);
    EXPECT_EQ(pc::dosUnlock(h, 0, 1), 0);
    EXPECT_EQ(pc::dosLock(h, 1000, 1), 0);
}

TEST_F(DosHandlesTest, OpeningAndCreating) {
    pc::DosHandle h = 0;
    EXPECT_EQ(pc::dosOpen("C:\\NONE.DAT", 2, h), pc::dosErrFileNotFound);
    EXPECT_EQ(pc::dosOpen("C:\\NOFOLDER\\NONE.DAT", 2, h), pc::dosErrPathNotFound);
    EXPECT_EQ(pc::dosOpen(name, 3, h), pc::dosErrInvalidAccess);
    EXPECT_EQ(pc::dosCreateNew(name, h), pc::dosErrFileExists);
    EXPECT_EQ(pc::dosCreateNew("C:\\New.Dat", h), 0);
    EXPECT_TRUE(fs::exists(dir.path / "New.Dat"));
    EXPECT_EQ(pc::dosLastFailure().hostPath, (dir.path / "Shared.Dat").string()) << "the last failure's host path";
    // Fifteen files at once, as FILES=20 leaves.
    for (int i = 1; i < 15; ++i) ASSERT_EQ(pc::dosOpen(name, 0, h), 0) << i;
    EXPECT_EQ(pc::dosOpen(name, 0, h), pc::dosErrTooManyFiles);
}

// What a neighbour plants in a shared folder is not followed: a FIFO (which
// would block the open), a folder, a link of another user's.
TEST_F(DosHandlesTest, PlantedNamesAreRefused) {
    ASSERT_EQ(mkfifo((dir.path / "FIFO.DAT").c_str(), 0666), 0);
    fs::create_directory(dir.path / "DIR.DAT");
    fs::create_symlink(dir.path / "Shared.Dat", dir.path / "OWN.DAT");
    pc::DosHandle h = 0;
    EXPECT_EQ(pc::dosOpen("C:\\FIFO.DAT", 2, h), pc::dosErrAccessDenied);
    EXPECT_EQ(pc::dosOpen("C:\\DIR.DAT", 0, h), pc::dosErrAccessDenied);
    EXPECT_EQ(pc::dosOpen("C:\\OWN.DAT", 2, h), 0) << "a link of the door's own user is followed";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
    fs::create_symlink(dir.path / "Shared.Dat", dir.path / "THEIRS.DAT");
    ASSERT_EQ(lchown((dir.path / "THEIRS.DAT").c_str(), 65534, 65534), 0);
    EXPECT_EQ(pc::dosOpen("C:\\THEIRS.DAT", 2, h), pc::dosErrAccessDenied);
    EXPECT_EQ(pc::dosLastFailure().error, EACCES);
}

}  // namespace
