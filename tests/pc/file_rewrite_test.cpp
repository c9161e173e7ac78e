// The rewrite of a record file in a folder others share: what is planted
// there is never followed, opened or blocked on, and the file keeps what the
// host knows it by.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "pc/dos_files.h"
#include "pc/file_rewrite.h"
#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readWhole;
using testing_support::writeWhole;

// Someone else on the host: the owner a file is given, and the user a test
// runs as when permissions must bind (root passes every check).
constexpr uid_t otherUid = 65534;
constexpr gid_t otherGid = 65534;

const std::string record(1453, 'n');

struct stat statOf(const fs::path& p, bool follow = true) {
    struct stat st {};
    EXPECT_EQ(follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` where file permissions bind: as another user when the test
// runs as root. Its result is the exit code of the run.
int withPermissionsBinding(const std::function<int()>& body) {
    if (geteuid() != 0) return body();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(otherGid) != 0 || setuid(otherUid) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

class FileRewriteTest : public testing::Test {
protected:
    testing_support::TempFolder dir;
    fs::path file = dir.path / "KVDOOR.1";
    void SetUp() override { writeWhole(file, std::string(1453, 'o')); }
    void TearDown() override { pc::seedScratchNames(0); }
    void replace() {
        auto r = pc::replaceHostFile(file.string(), record.data(), record.size());
        EXPECT_EQ(r.error, 0) << strerror(r.error);
    }
    // Hands the folder and the file to the other user, who may write the file.
    void giveAway(mode_t folderMode) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(file.c_str(), otherUid, otherGid), 0);
        }
        chmod(file.c_str(), 0644);
        chmod(dir.path.c_str(), folderMode);
    }
};

TEST_F(FileRewriteTest, NamesPlantedAtTheScratchNamesAreLeftAlone) {
    pc::seedScratchNames(42);
    auto first = pc::nextScratchName("KVDOOR.1"), second = pc::nextScratchName("KVDOOR.1"),
         third = pc::nextScratchName("KVDOOR.1");
    ASSERT_NE(first, second);
    auto victim = dir.path / "victim";
    writeWhole(victim, "precious");
    fs::create_symlink(victim, dir.path / first);
    fs::create_symlink(victim, dir.path / "KVDOOR.1.$$$");  // the one name an older door used
    ASSERT_EQ(mkfifo((dir.path / second).c_str(), 0666), 0);
    writeWhole(dir.path / third, "planted");
    // Held open for reading: a rewrite that opened the FIFO would write into
    // it instead of blocking, and the test would see the bytes.
    int fifo = open((dir.path / second).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);

    pc::seedScratchNames(42);
    replace();

    EXPECT_EQ(readWhole(file), record);
    EXPECT_EQ(readWhole(victim), "precious");
    char byte;
    EXPECT_LE(read(fifo, &byte, 1), 0) << "nothing went into the FIFO";
    close(fifo);
    EXPECT_TRUE(S_ISFIFO(statOf(dir.path / second, false).st_mode));
    EXPECT_EQ(readWhole(dir.path / third), "planted");
    EXPECT_TRUE(fs::is_symlink(dir.path / first));
    std::vector<std::string> expected{"KVDOOR.1", "KVDOOR.1.$$$", first, second, third, "victim"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path), expected);
}

TEST_F(FileRewriteTest, ScratchNamesCannotBeForeseen) {
    auto a = pc::nextScratchName("KVDOOR.1"), b = pc::nextScratchName("KVDOOR.1");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("KVDOOR.1.$$$", 0), 0u);
    EXPECT_EQ(a.size(), std::string("KVDOOR.1.$$$").size() + 8);
}

// Owner and group each as the host gave them, whichever of them differs
// from the door's own.
TEST_F(FileRewriteTest, OwnerGroupAndModeStay) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    for (auto c : {Case{otherUid, otherGid, 02640}, Case{0, 100, 0640}, Case{otherUid, 0, 0600}}) {
        SCOPED_TRACE(testing::Message() << c.uid << ":" << c.gid << " " << std::oct << c.mode);
        ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        auto before = statOf(file);
        replace();
        auto after = statOf(file);
        EXPECT_EQ(readWhole(file), record);
        EXPECT_NE(after.st_ino, before.st_ino) << "renamed into place";
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
    }
}

TEST_F(FileRewriteTest, ALinkStaysALinkAndItsTargetIsRewritten) {
    fs::create_directories(dir.path / "real");
    auto target = dir.path / "real" / "KVDOOR.1";
    fs::rename(file, target);
    fs::create_symlink("real/KVDOOR.1", file);
    replace();
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), "real/KVDOOR.1");
    EXPECT_EQ(readWhole(target), record);
    EXPECT_EQ(entries(dir.path / "real"), std::vector<std::string>{"KVDOOR.1"});
}

TEST_F(FileRewriteTest, AHardLinkedFileIsRewrittenInPlace) {
    writeWhole(file, std::string(2000, 'o'));  // longer than a record: cut to it
    auto other = dir.path / "USER.DAT";
    fs::create_hard_link(file, other);
    auto before = statOf(file);
    replace();
    EXPECT_EQ(statOf(file).st_ino, before.st_ino);
    EXPECT_EQ(readWhole(other), record);
    EXPECT_EQ(readWhole(file), record);
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"KVDOOR.1", "USER.DAT"}));
}

TEST_F(FileRewriteTest, AFileInAFolderTheDoorMayNotWriteIsRewrittenInPlace) {
    giveAway(0555);
    auto before = statOf(file);
    int failed = withPermissionsBinding([&] {
        auto r = pc::replaceHostFile(file.string(), record.data(), record.size());
        return r.error == 0 ? 0 : 1;
    });
    chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(readWhole(file), record);
    EXPECT_EQ(statOf(file).st_ino, before.st_ino);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"KVDOOR.1"});
}

TEST_F(FileRewriteTest, AFileTheDoorMayNotWriteIsNotStarted) {
    giveAway(0755);
    chmod(file.c_str(), 0444);
    int result = withPermissionsBinding([&] {
        auto r = pc::replaceHostFile(file.string(), record.data(), record.size());
        return r.error == 0 ? 0 : r.created ? 2 : 1;
    });
    chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(result, 1) << "refused before anything was written";
    EXPECT_EQ(readWhole(file), std::string(1453, 'o'));
}

// A full disk in place: the record does not fit under the size limit, and
// the old one is whole.
TEST_F(FileRewriteTest, InPlaceAFailedWriteLeavesTheOldRecord) {
    writeWhole(file, std::string(1000, 'o'));
    fs::create_hard_link(file, dir.path / "USER.DAT");
    pc::ReplaceResult r;
    testing_support::withFileSizeLimit(1024, [&] { r = pc::replaceHostFile(file.string(), record.data(), record.size()); });
    EXPECT_NE(r.error, 0);
    EXPECT_TRUE(r.created) << "a failed write, run-time error 101 for a record";
    EXPECT_EQ(readWhole(file), std::string(1000, 'o'));
}

}  // namespace
