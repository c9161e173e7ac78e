#include "door_kit/sysop/direct_video.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/io_bus.h"
#include "pc/memory.h"
#include "tests/support/fresh_machine.h"

namespace {

using pc::Adapter;

struct ProbeCase {
    Adapter adapter;
    std::uint8_t mode, rows;
    int adapterClass;
    bool snow;
    int videoRows;
    std::uint16_t segment;
};

const char* adapterName(Adapter a) {
    switch (a) {
    case Adapter::monochrome: return "monochrome";
    case Adapter::cga: return "cga";
    case Adapter::ega: return "ega";
    case Adapter::mcga: return "mcga";
    case Adapter::vga: return "vga";
    }
    return "unknown";
}

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << adapterName(c.adapter) << " mode " << int{c.mode} << ", " << int{c.rows} << " rows -> class "
        << c.adapterClass << (c.snow ? ", snow" : "") << ", " << c.videoRows << " rows at segment 0x" << std::hex
        << c.segment << std::dec;
}

class AdapterProbe : public testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override { testing_support::resetEverything(); }
};

TEST_P(AdapterProbe, ClassSnowRowsAndSegment) {
    auto c = GetParam();
    pc::configureVideo({c.adapter, c.mode, c.rows});
    sysop::videoInit();
    auto& v = sysop::videoState();
    EXPECT_EQ(v.videoAdapterClass, c.adapterClass);
    EXPECT_EQ(v.videoSnowCheck, c.snow);
    EXPECT_EQ(v.videoRows, c.videoRows);
    EXPECT_EQ(v.videoSegment, c.segment);
    EXPECT_EQ(v.videoColumns, 80);
    EXPECT_EQ(v.videoMode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(, AdapterProbe,
                         testing::Values(ProbeCase{Adapter::vga, 3, 25, 4, false, 25, 0xB800},
                                         ProbeCase{Adapter::vga, 3, 50, 4, false, 50, 0xB800},
                                         ProbeCase{Adapter::mcga, 3, 25, 3, false, 25, 0xB800},
                                         ProbeCase{Adapter::ega, 3, 43, 2, false, 43, 0xB800},
                                         ProbeCase{Adapter::ega, 7, 25, 2, false, 25, 0xB000},
                                         ProbeCase{Adapter::cga, 3, 25, 1, true, 25, 0xB800},
                                         ProbeCase{Adapter::monochrome, 7, 25, 0, false, 25, 0xB000}),
                         [](auto& i) {
                             return std::string(adapterName(i.param.adapter)) + "_mode" +
                                    std::to_string(i.param.mode) + "_rows" + std::to_string(i.param.rows);
                         });

class DirectVideoTest : public testing_support::FreshMachine {};

TEST_F(DirectVideoTest, WriteAttrStoresCellsAndRunsIntoTheNextRow) {
    sysop::videoInit();
    sysop::videoWriteAttr("", 5, 79, 0x1F);
    EXPECT_EQ(testing_support::screenChar(5, 79), ' ');
    sysop::videoWriteAttr("xyz", 5, 79, 0x1F);
    EXPECT_EQ(testing_support::screenChar(5, 79), 'x');
    EXPECT_EQ(testing_support::screenChar(5, 80), 'y');
    EXPECT_EQ(testing_support::screenChar(6, 1), 'z');
    EXPECT_EQ(testing_support::screenAttr(6, 1), 0x1F);
    EXPECT_EQ(pc::cursorState().row, 0) << "no cursor moves";
}

TEST_F(DirectVideoTest, CharsAndAttributesAlone) {
    sysop::videoInit();
    sysop::videoWriteAttr("ab", 1, 1, 0x07);
    sysop::videoWriteChars("cd", 1, 1);
    sysop::videoFillAttr(1, 1, 2, 0x70);
    sysop::videoFillAttr(0, 1, 1, 0x70);
    sysop::videoWriteCell('e', 1, 3, 0x1F);
    EXPECT_EQ(testing_support::screenRow(1, 1, 4), "cde ");
    EXPECT_EQ(testing_support::screenAttr(1, 1), 0x07);
    EXPECT_EQ(testing_support::screenAttr(1, 2), 0x70);
    EXPECT_EQ(testing_support::screenAttr(1, 3), 0x1F);
    EXPECT_EQ(testing_support::screenAttr(1, 4), 0x07);
}

TEST_F(DirectVideoTest, CgaStoresWaitForARetraceEach) {
    pc::configureVideo({Adapter::cga, 3, 25});
    sysop::videoInit();
    std::uint16_t cells[4] = {0x0741, 0x0742, 0x0743, 0x0744};
    sysop::videoMoveToScreen(cells, sysop::videoCell(2, 1), 4);
    EXPECT_EQ(testing_support::screenRow(2, 1, 4), "ABCD");
    std::uint16_t back[4] = {};
    sysop::videoMoveFromScreen(sysop::videoCell(2, 1), back, 4);
    EXPECT_EQ(back[3], 0x0744);
}

// The CGA status register as a script of values, watching the cell that one
// store changes: the store must come right after the read that ends the wait.
class ScriptedCgaStatus : public pc::PortDevice {
public:
    std::vector<std::uint8_t> script;
    int reads = 0, readsBeforeStore = -1;

    std::uint8_t readPort(std::uint16_t) override {
        noteStore();
        // Past the script: a vertical retrace, so a wrong wait still ends.
        std::uint8_t v = reads < static_cast<int>(script.size()) ? script[static_cast<std::size_t>(reads)] : 0x09;
        ++reads;
        return v;
    }
    void writePort(std::uint16_t, std::uint8_t) override {}
    void noteStore() {
        if (readsBeforeStore < 0 && testing_support::screenChar(3, 1) == 'S') readsBeforeStore = reads;
    }
};

struct RetraceCase {
    const char* name;
    std::vector<std::uint8_t> script;  // bit 3 vertical, bit 0 horizontal retrace
};

class RetraceWait : public testing_support::FreshMachine, public testing::WithParamInterface<RetraceCase> {};

// `store` puts an 'S' at row 3, column 1.
void expectStoreRightAfterTheWait(const std::vector<std::uint8_t>& script, void (*store)()) {
    pc::configureVideo({Adapter::cga, 3, 25});
    sysop::videoInit();
    ScriptedCgaStatus status;
    status.script = script;
    pc::claimPorts(0x3DA, 1, &status);
    store();
    status.noteStore();
    EXPECT_EQ(status.readsBeforeStore, static_cast<int>(status.script.size()));
    EXPECT_EQ(status.reads, static_cast<int>(status.script.size())) << "no read after the store";
    pc::releasePorts(0x3DA, 1);
}

TEST_P(RetraceWait, StoresOnlyOnceTheRetraceIsThere) {
    expectStoreRightAfterTheWait(GetParam().script, [] { sysop::videoWriteAttr("S", 3, 1, 0x07); });
}

TEST_P(RetraceWait, OneCellStoresOnlyOnceTheRetraceIsThere) {
    expectStoreRightAfterTheWait(GetParam().script, [] { sysop::videoWriteCell('S', 3, 1, 0x07); });
}

void PrintTo(const RetraceCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    , RetraceWait,
    testing::Values(RetraceCase{"VerticalRetraceGoesAtOnce", {0x08}},
                    RetraceCase{"AHorizontalRetraceUnderWayIsWaitedOut", {0x01, 0x01, 0x00, 0x01}},
                    RetraceCase{"TheNextHorizontalRetraceIsWaitedFor", {0x00, 0x00, 0x00, 0x01}},
                    RetraceCase{"AVerticalRetraceEndsTheFirstWait", {0x01, 0x09}},
                    RetraceCase{"OnlyTheHorizontalBitEndsTheLastWait", {0x00, 0x08, 0x01}}),
    [](auto& i) { return std::string(i.param.name); });

}  // namespace
