#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pc/bios.h"
#include "pc/dos_files.h"
#include "pc/heap.h"
#include "pc/program_end.h"
#include "tests/support/fresh_machine.h"
#include "tests/support/host_tools.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::exitCodeOf;
using testing_support::TempFolder;

class DosFilesTest : public testing_support::FreshMachine {
protected:
    TempFolder dir;
    void SetUp() override {
        FreshMachine::SetUp();
        fs::create_directories(dir.path / "Bbs" / "Node1");
        std::ofstream(dir.path / "Bbs" / "Node1" / "KvDoor.1") << "record";
        setenv("DOOR_DRIVE_C", dir.path.c_str(), 1);
    }
    void TearDown() override { unsetenv("DOOR_DRIVE_C"); }
};

TEST_F(DosFilesTest, DriveLettersBackslashesAndAnyCase) {
    EXPECT_TRUE(pc::fileExists("C:\\BBS\\NODE1\\KVDOOR.1"));
    EXPECT_TRUE(pc::fileExists("c:\\bbs\\node1\\kvdoor.1"));
    EXPECT_TRUE(pc::fileExists("C:/Bbs/Node1/KvDoor.1"));
    EXPECT_EQ(pc::hostPath("C:\\BBS\\NODE1\\KVDOOR.1").path, (dir.path / "Bbs" / "Node1" / "KvDoor.1").string());
    EXPECT_FALSE(pc::fileExists("C:\\BBS\\NODE1")) << "a folder is not a file";
    EXPECT_FALSE(pc::fileExists("C:\\BBS\\NODE2\\KVDOOR.1"));
    EXPECT_FALSE(pc::fileExists("D:\\BBS\\NODE1\\KVDOOR.1")) << "no folder behind drive D";
    EXPECT_FALSE(pc::fileExists(""));
}

TEST_F(DosFilesTest, OnlyFoldersLeadFurtherInAnyCase) {
    EXPECT_EQ(pc::hostPath("C:\\Bbs\\Node1\\X").error, 0);
    EXPECT_EQ(pc::hostPath("C:\\BBS\\NODE1\\X").error, 0);
    EXPECT_EQ(pc::hostPath("C:\\Bbs\\Node1\\KvDoor.1\\X").error, pc::errPathNotFound) << "a file is no folder";
    EXPECT_EQ(pc::hostPath("C:\\BBS\\NODE1\\KVDOOR.1\\X").error, pc::errPathNotFound);
    EXPECT_EQ(pc::hostPath("C:\\BBS\\NODE2\\X").error, pc::errPathNotFound) << "no such folder";
}

TEST_F(DosFilesTest, NewFilesKeepTheNameAsGiven) {
    pc::TextFile f;
    pc::appendText(f, "c:\\bbs\\NODE1\\NewFile.Cap");
    pc::writeText(f, "abc");
    pc::closeText(f);
    EXPECT_TRUE(fs::exists(dir.path / "Bbs" / "Node1" / "NewFile.Cap"));
}

// Appended to or read, a file named in another case is the file that is
// there, not a second one beside it.
TEST_F(DosFilesTest, AFileNamedInAnyCaseIsTheOneThere) {
    pc::TextFile f;
    pc::appendText(f, "C:\\Bbs\\Node1\\KVDOOR.1");  // the folders as they are, the file not
    pc::writeText(f, "\r\nnew\r\n");
    pc::closeText(f);
    pc::appendText(f, "C:\\Bbs\\Node1\\kvdoor.1");
    pc::writeText(f, "more\r\n");
    pc::closeText(f);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "Bbs" / "Node1"), fs::directory_iterator()), 1);
    for (auto name : {"C:\\Bbs\\Node1\\KvDoor.1", "C:\\BBS\\NODE1\\KVDOOR.1"}) {
        pc::openText(f, name);
        EXPECT_EQ(pc::readLine(f, 255), "record") << name << ": appended to, never cut";
        EXPECT_EQ(pc::readLine(f, 255), "new") << name;
        EXPECT_EQ(pc::readLine(f, 255), "more") << name;
        pc::closeText(f);
    }
}

TEST_F(DosFilesTest, TextLinesEndInCrLfOrLfAndAreCutToCapacity) {
    std::ofstream(dir.path / "t.txt", std::ios::binary) << "12 rest\r\nfirst line\nsecond very long line\r\n\x1A" "after eof";
    pc::TextFile f;
    pc::openText(f, "C:\\T.TXT");
    EXPECT_EQ(pc::readInteger(f), 12);
    EXPECT_EQ(pc::readLine(f, 255), " rest");
    EXPECT_EQ(pc::readLine(f, 255), "first line");
    EXPECT_EQ(pc::readLine(f, 6), "second");
    EXPECT_EQ(pc::readLine(f, 255), "");
    EXPECT_EQ(pc::readLine(f, 255), "");
    pc::closeText(f);
}

TEST_F(DosFilesTest, ShortRecordIsADiskReadError) {
    char buffer[10];
    EXPECT_EQ(exitCodeOf([&] { pc::readRecord("C:\\BBS\\NODE1\\KVDOOR.1", pc::openReadWrite, buffer, 10); }), 100);
}

TEST_F(DosFilesTest, RuntimeErrorReportsOnScreenAndRunsExitProcsFirst) {
    static bool ran = false;
    ran = false;
    pc::addExitProc([] { ran = true; });
    EXPECT_EQ(exitCodeOf([] { pc::runtimeError(106); }), 106);
    EXPECT_TRUE(ran);
    auto row = testing_support::screenRow(1);
    EXPECT_EQ(row.substr(0, 21), "Runtime error 106 at ");
    EXPECT_EQ(row[30], '.');
}

TEST_F(DosFilesTest, MissingFileAndFolderHaveTheirErrorNumbers) {
    pc::TextFile f;
    EXPECT_EQ(exitCodeOf([&] { pc::openText(f, "C:\\BBS\\NOPE.TXT"); }), 2);
    EXPECT_EQ(exitCodeOf([&] { pc::openText(f, "C:\\NOWHERE\\NOPE.TXT"); }), 3);
    EXPECT_EQ(exitCodeOf([&] { pc::closeText(f); }), 103);
}

TEST_F(DosFilesTest, NonNumericCountIsAnInvalidNumericFormat) {
    std::ofstream(dir.path / "w.txt") << "twelve\n";
    pc::TextFile f;
    pc::openText(f, "C:\\W.TXT");
    EXPECT_EQ(exitCodeOf([&] { pc::readInteger(f); }), 106);
}

TEST_F(DosFilesTest, RecordRewriteKeepsTheOldFileWhenTheWriteFails) {
    auto file = dir.path / "rec.bin";
    std::ofstream(file, std::ios::binary) << std::string(2000, 'o');
    std::string record(1453, 'n');
    int code = 0;
    testing_support::withFileSizeLimit(1024, [&] {
        code = exitCodeOf([&] { pc::writeRecord("C:\\REC.BIN", record.data(), record.size()); });
    });
    EXPECT_EQ(code, 101);
    EXPECT_EQ(fs::file_size(file), 2000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "no leftover file";
    pc::writeRecord("C:\\REC.BIN", record.data(), record.size());
    EXPECT_EQ(testing_support::readWhole(file), record + std::string(547, 'o')) << "the host's bytes past the record stay";
}

TEST_F(DosFilesTest, HeapCountsFreeBytesAndMergesFreedBlocks) {
    auto all = pc::heapFreeBytes();
    EXPECT_EQ(all, pc::heapSize);
    void* a = pc::heapAlloc(1000);
    void* b = pc::heapAlloc(2148);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pc::heapFreeBytes(), all - 1000 - 2152);
    pc::heapFree(a, 1000);
    pc::heapFree(b, 2148);
    EXPECT_EQ(pc::heapFreeBytes(), all);
    EXPECT_EQ(pc::heapAlloc(pc::heapSize + 1), nullptr);
    EXPECT_NE(pc::heapAlloc(pc::heapSize), nullptr) << "freed blocks merge back into one";
}

}  // namespace
