// Why a DOS file is missing, in the host's terms.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>

#include "pc/file_diagnosis.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct MissingCase {
    std::string name, dosPath, why;  // "@" stands for drive C:'s folder
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MissingCase; a failing case then shows its DOS path.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.dosPath; }

class MissingFileTest : public testing::TestWithParam<MissingCase> {
protected:
    testing_support::TempFolder dir;
    void SetUp() override {
        // Mixed case on purpose: the cases ask for BBS and expect Bbs back, so the lookup has to
        // ignore case.
        fs::create_directories(dir.path / "Bbs" / "Node1");
        testing_support::writeWhole(dir.path / "Bbs" / "CONFIG.1", "x");
        setenv("DOOR_DRIVE_C", dir.path.c_str(), 1);
        // Mapped, but to a folder that is not created, unlike D:, which has no mapping at all.
        setenv("DOOR_DRIVE_E", (dir.path / "gone").c_str(), 1);
        unsetenv("DOOR_DRIVE_D");
    }
    // The environment belongs to the whole process, so later tests would inherit these mappings.
    void TearDown() override {
        unsetenv("DOOR_DRIVE_C");
        unsetenv("DOOR_DRIVE_E");
    }
};

TEST_P(MissingFileTest, SaysWhatIsMissing) {
    // The folder is known only once the fixture exists, so "@" is filled in here; the NODE9 text
    // holds two.
    auto expected = GetParam().why;
    for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@', at))
        expected.replace(at, 1, dir.path.string());
    EXPECT_EQ(pc::explainMissingFile(GetParam().dosPath), expected);
}

// Found parts take the host's spelling, missing ones keep the caller's: C:\BBS\NODE9 gives
// @/Bbs/NODE9. Each name becomes a test name suffix, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingFileTest,
    testing::Values(
        MissingCase{"DriveNotMapped", "D:\\BBS\\CONFIG.1", "D: is not mapped: set DOOR_DRIVE_D"},
        MissingCase{"DriveFolderGone", "E:\\CONFIG.1", "DOOR_DRIVE_E=@/gone: no such folder"},
        MissingCase{"NoSuchFile", "C:\\BBS\\CONFIG.3", "C:\\BBS\\CONFIG.3 is @/Bbs/CONFIG.3: no such file"},
        MissingCase{"NoSuchFolder", "C:\\BBS\\NODE9\\KVDOOR.1",
                    "C:\\BBS\\NODE9\\KVDOOR.1 is @/Bbs/NODE9/KVDOOR.1: no folder @/Bbs/NODE9"},
        MissingCase{"AFolderNotAFile", "c:\\bbs\\node1", "c:\\bbs\\node1 is @/Bbs/Node1: a folder, not a file"},
        MissingCase{"AFileInThePath", "C:\\BBS\\CONFIG.1\\KVDOOR.1",
                    "C:\\BBS\\CONFIG.1\\KVDOOR.1 is @/Bbs/CONFIG.1/KVDOOR.1: @/Bbs/CONFIG.1 is not a folder"}),
    [](const auto& c) { return c.param.name; });

}  // namespace
