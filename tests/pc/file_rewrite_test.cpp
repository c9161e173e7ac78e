// The rewrite of a record file in a folder others share: what is planted
// there is never followed, opened or blocked on, and the file keeps what the
// host knows it by.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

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

// A record file the BBS keeps longer than the record: the bytes past it
// are the host's and stay, whether the file is renamed over or rewritten in
// place.
TEST_F(FileRewriteTest, BytesPastTheRecordStay) {
    const std::string tail = "the BBS's own bytes";
    for (bool linked : {false, true}) {
        writeWhole(file, std::string(1453, 'o') + tail);
        if (linked) fs::create_hard_link(file, dir.path / "USER.DAT");
        auto r = pc::replaceHostFile(file.string(), record.data(), record.size(), true);
        EXPECT_EQ(r.error, 0) << strerror(r.error);
        EXPECT_EQ(readWhole(file), record + tail) << (linked ? "in place" : "renamed");
        fs::remove(dir.path / "USER.DAT");
    }
}

// An ACL and the attributes of others stay with the file through the rename.
TEST_F(FileRewriteTest, ExtendedAttributesAndTheAclStay) {
    const std::string note = "the host's note";
    if (setxattr(file.c_str(), "user.host", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes here: " << strerror(errno);
    // An access ACL: the owner rw, user 4242 r, the group r, mask r, others nothing.
    const std::uint8_t acl[] = {2, 0, 0, 0,                  // version
                                1, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // user::rw-
                                2, 0, 4, 0, 0x92, 0x10, 0, 0,        // user:4242:r--
                                4, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group::r--
                                0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // mask::r--
                                0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // other::---
    bool withAcl = setxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    auto before = statOf(file);
    replace();
    EXPECT_NE(statOf(file).st_ino, before.st_ino) << "renamed into place";
    char value[64] = {};
    auto n = getxattr(file.c_str(), "user.host", value, sizeof value);
    EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), note);
    if (withAcl) {
        std::uint8_t got[64] = {};
        n = getxattr(file.c_str(), "system.posix_acl_access", got, sizeof got);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof acl));
        EXPECT_EQ(std::memcmp(got, acl, sizeof acl), 0);
        EXPECT_EQ(statOf(file).st_mode & 0777, before.st_mode & 0777);
    }
    EXPECT_EQ(readWhole(file), record);
}

// What the file holds at every system call a rewrite makes, seen from
// another process while the rewriting one is stopped there: what a kill at
// that moment would leave.
std::set<std::string> statesDuring(const fs::path& file, const std::function<void()>& rewrite) {
    std::set<std::string> seen{readWhole(file)};
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        rewrite();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int signal = 0;
    for (int stops = 0; stops < 100000; ++stops) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0) break;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
        signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
        if (signal == 0) seen.insert(readWhole(file));
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    seen.insert(readWhole(file));
    return seen;
}

// In place the file is never a mix of old and new but for the one the
// system cannot avoid: a shorter text written before the old one's tail is
// cut. Renamed, it is the old file or the new, at every moment.
TEST_F(FileRewriteTest, AKillAtAnyMomentLeavesTheOldTextTheNewOrTheNewBeforeTheCut) {
    struct Case {
        const char* name;
        std::size_t oldSize;
        bool linked, keepTail;
    };
    for (auto c : {Case{"growing in place", 1000, true, false}, Case{"shrinking in place", 2000, true, false},
                   Case{"a record with a tail in place", 2000, true, true}, Case{"growing renamed", 1000, false, false},
                   Case{"shrinking renamed", 2000, false, false}}) {
        fs::remove(dir.path / "USER.DAT");
        std::string old(c.oldSize, 'o');
        writeWhole(file, old);
        if (c.linked) fs::create_hard_link(file, dir.path / "USER.DAT");
        auto states = statesDuring(file, [&] { pc::replaceHostFile(file.string(), record.data(), record.size(), c.keepTail); });
        auto withOldTail = c.oldSize > record.size() ? record + old.substr(record.size()) : record;
        std::set<std::string> allowed{old, c.keepTail ? withOldTail : record};
        if (c.linked && !c.keepTail) allowed.insert(withOldTail);
        for (auto& s : states)
            EXPECT_TRUE(allowed.count(s)) << c.name << ": " << s.size() << " bytes, "
                                          << std::count(s.begin(), s.end(), '\0') << " of them NUL";
        EXPECT_EQ(readWhole(file), c.keepTail ? withOldTail : record) << c.name;
        EXPECT_GT(states.size(), 1u) << c.name << ": the rewrite was seen";
    }
}

// What killed rewrites left: regular files under the scratch files' names,
// beside the file itself or beside a link's target. Nothing else goes.
TEST_F(FileRewriteTest, StaleScratchFilesGoAndNothingElse) {
    fs::create_directories(dir.path / "real");
    fs::rename(file, dir.path / "real" / "KVDOOR.1");
    fs::create_symlink("real/KVDOOR.1", file);
    auto real = dir.path / "real";
    const std::vector<std::string> stale{"KVDOOR.1.$$$Ab3dEf9h", "KVDOOR.1.$$$00000000"};
    const std::vector<std::string> kept{"KVDOOR.1", "KVDOOR.1.$$$", "KVDOOR.1.$$$Ab3dEf9", "KVDOOR.1.$$$Ab3dEf9hX",
                                        "KVDOOR.1.$$$Ab-dEf9h", "KVDOOR.10.$$$Ab3dEf9h", "KVDOOR.1.$$$Zz9yYx8w"};
    for (auto& n : stale) writeWhole(real / n, "killed");
    for (auto& n : kept)
        if (n != "KVDOOR.1" && n != "KVDOOR.1.$$$Zz9yYx8w") writeWhole(real / n, "not ours");
    fs::create_directories(real / "KVDOOR.1.$$$Zz9yYx8w");  // a folder by that name is no scratch file
    writeWhole(dir.path / "KVDOOR.1.$$$Ab3dEf9h", "beside the link, not the file");
    pc::removeStaleScratch(file.string());
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(real), expected);
    EXPECT_TRUE(fs::exists(dir.path / "KVDOOR.1.$$$Ab3dEf9h"));
}

}  // namespace
