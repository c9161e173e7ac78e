// door-web's own rules: the token, the status line it reads, the browser's
// keys as BIOS codes and the screen deltas it sends.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "console/scan_codes.h"
#include "tools/door_web/access.h"
#include "tools/door_web/browser_keys.h"
#include "tools/door_web/screen_delta.h"
#include "tools/door_web/status_line.h"
#include "tools/door_web/token.h"

namespace {

namespace scan = console::scan;
// An extended key: its scan code and no character.
constexpr int extended(std::uint8_t scanCode) { return console::keyCode(scanCode); }

using namespace door_web;

TEST(WallTokenTest, IsSixtyFourHexDigitsAndNewEachTime) {
    auto a = makeToken(), b = makeToken();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(WallTokenTest, OnlyTheWholeTokenMatches) {
    std::string t = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(sameToken(t, t));
    EXPECT_FALSE(sameToken("", t));
    EXPECT_FALSE(sameToken(t.substr(0, 63), t));
    EXPECT_FALSE(sameToken(t + "0", t));
    auto last = t;
    last.back() = '0';
    EXPECT_FALSE(sameToken(last, t)) << "the last digit counts";
    auto first = t;
    first.front() = '1';
    EXPECT_FALSE(sameToken(first, t));
}

TEST(WallTokenTest, TargetsSplitAtTheTokensSlash) {
    auto t = splitTarget("/abc/wall.js?x=1");
    EXPECT_EQ(t.token, "abc");
    EXPECT_EQ(t.rest, "wall.js");
    EXPECT_TRUE(t.slashAfterToken);
    auto page = splitTarget("/abc/");
    EXPECT_EQ(page.rest, "");
    EXPECT_TRUE(page.slashAfterToken);
    auto bare = splitTarget("/abc");
    EXPECT_EQ(bare.token, "abc");
    EXPECT_FALSE(bare.slashAfterToken);
    EXPECT_EQ(splitTarget("/").token, "");
    EXPECT_EQ(splitTarget("abc/x").token, "") << "not a path";
    EXPECT_EQ(splitTarget("/?token=abc").token, "") << "the token is in the path, not the query";
}

using Clock = Access::Clock;

TEST(WallAccessTest, AnAddressLetsInOnceWithinItsMinute) {
    Access access;
    auto start = Clock::time_point{} + std::chrono::hours(1);
    EXPECT_FALSE(access.admits("", start)) << "no address yet";
    auto token = access.newToken(start);
    ASSERT_TRUE(token);
    EXPECT_TRUE(access.admits(*token, start + std::chrono::seconds(59)));
    EXPECT_FALSE(access.admits(*token, start + std::chrono::seconds(60))) << "a minute at most";
    auto session = access.enter(*token, start + std::chrono::seconds(1));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->size(), 64u);
    EXPECT_NE(*session, *token);
    EXPECT_TRUE(access.knows(*session));
    EXPECT_FALSE(access.enter(*token, start + std::chrono::seconds(2))) << "once";
    EXPECT_FALSE(access.admits(*token, start + std::chrono::seconds(2)));

    auto old = access.newToken(start), latest = access.newToken(start);
    ASSERT_TRUE(old && latest);
    EXPECT_FALSE(access.enter(*old, start)) << "a new address replaces one not used";
    EXPECT_TRUE(access.enter(*latest, start));
    EXPECT_TRUE(access.knows(*session)) << "sessions stay";
    EXPECT_FALSE(access.knows("")) << "no cookie";
    EXPECT_FALSE(access.knows(session->substr(0, 63)));
}

TEST(WallAccessTest, TheOldestSessionGivesWayBeyondSixteen) {
    Access access;
    auto now = Clock::time_point{};
    std::vector<std::string> sessions;
    for (std::size_t i = 0; i < Access::maxSessions + 1; ++i) {
        auto token = access.newToken(now);
        ASSERT_TRUE(token);
        sessions.push_back(access.enter(*token, now).value_or(""));
    }
    EXPECT_EQ(Access::maxSessions, 16u);
    EXPECT_FALSE(access.knows(sessions.front()));
    EXPECT_TRUE(access.knows(sessions[1]));
    EXPECT_TRUE(access.knows(sessions.back()));
}

TEST(WallAccessTest, CookieValuesByName) {
    EXPECT_EQ(cookieValue("door-web-8080=abc", "door-web-8080"), "abc");
    EXPECT_EQ(cookieValue(" x=1; door-web-8080=abc ; y=2", "door-web-8080"), "abc");
    EXPECT_EQ(cookieValue("door-web-80801=abc", "door-web-8080"), "") << "another wall's";
    EXPECT_EQ(cookieValue("xdoor-web-8080=abc", "door-web-8080"), "");
    EXPECT_EQ(cookieValue("", "door-web-8080"), "");
    EXPECT_EQ(cookieValue("door-web-8080", "door-web-8080"), "");
}

TEST(WallAccessTest, TheFirstWholeLinesShowTheWayIn) {
    Access access;
    auto now = Clock::time_point{};
    auto spent = access.newToken(now).value_or("");
    auto session = access.enter(spent, now).value_or("");
    auto replaced = access.newToken(now).value_or("");
    auto token = access.newToken(now).value_or("");
    struct Case {
        std::string bytes;
        bool shows;
    };
    for (auto& c : {Case{"GET /" + token + "/ HTTP/1.1\r\n", true}, Case{"GET /" + token + "/ HTTP/1.1", false},
                    Case{"GET /" + token + " HTTP/1.1\n", true}, Case{"GET /" + replaced + "/ HTTP/1.1\r\n", false},
                    Case{"GET /" + spent + "/ HTTP/1.1\r\n", false},
                    Case{"GET /wall/ HTTP/1.1\r\nHost: x\r\nCookie: door-web-80=" + session + "\r\n", true},
                    Case{"GET /wall/ HTTP/1.1\r\ncOOKIE: a=b; door-web-80=" + session + "\r\n", true},
                    Case{"GET /wall/ HTTP/1.1\r\nCookie: door-web-80=" + session, false},
                    Case{"GET /wall/ HTTP/1.1\r\nCookie: door-web-81=" + session + "\r\n", false},
                    Case{"GET /wall/ HTTP/1.1\r\n\r\nCookie: door-web-80=" + session + "\r\n", false},
                    Case{"GET\r\n", false}, Case{"", false}}) {
        EXPECT_EQ(showsWayIn(c.bytes, access, "door-web-80", now), c.shows) << c.bytes;
    }
}

node_socket::ScreenImage screenWith(int row, int column, const std::string& text, std::uint8_t attr = 0x1F) {
    node_socket::ScreenImage s;
    for (std::size_t i = 0; i < s.cells.size(); i += 2) s.cells[i] = ' ';
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cell = static_cast<std::size_t>(row * 80 + column) + i;
        s.cells[cell * 2] = static_cast<std::uint8_t>(text[i]);
        s.cells[cell * 2 + 1] = attr;
    }
    return s;
}

TEST(WallStatusLineTest, HandleAndMinutesFromRowOne) {
    auto s = screenWith(0, 0, "Joe Caller");
    auto time = screenWith(0, 42, "Left: 9");
    std::copy(time.cells.begin() + 84, time.cells.begin() + 84 + 34, s.cells.begin() + 84);
    auto line = readStatusLine(s);
    EXPECT_EQ(line.handle, "Joe Caller");
    EXPECT_EQ(line.left, "9");
}

TEST(WallStatusLineTest, HandleIsTheFirstTwentyEightColumnsInUtf8) {
    auto s = screenWith(0, 0, std::string("\x8E") + "rger of a handle that runs well past the field");
    auto time = screenWith(0, 42, "Left: -1");
    std::copy(time.cells.begin() + 84, time.cells.begin() + 84 + 34, s.cells.begin() + 84);
    auto line = readStatusLine(s);
    EXPECT_EQ(line.handle, "\xC3\x84rger of a handle that runs");
    EXPECT_EQ(line.left, "-1");
}

TEST(WallStatusLineTest, NoStatusLineNoHandle) {
    auto s = screenWith(0, 0, "Joe Caller writes on row one, Left: 9 is elsewhere");
    EXPECT_EQ(readStatusLine(s), StatusLine{});
    EXPECT_EQ(readStatusLine(screenWith(0, 0, "")), StatusLine{});
}

struct BrowserKey {
    const char* name;
    const char* key;
    Modifiers mods;
    int code;  // -1: no key
};

void PrintTo(const BrowserKey& k, std::ostream* os) { *os << k.name; }

class BrowserKeyTable : public testing::TestWithParam<BrowserKey> {};

TEST_P(BrowserKeyTable, BiosCode) {
    auto c = GetParam();
    auto k = biosKeyOf(c.key, c.mods);
    if (c.code < 0)
        EXPECT_FALSE(k.has_value()) << *k;
    else
        EXPECT_EQ(k.value_or(0xFFFF), c.code);
}

constexpr Modifiers none{}, shift{true, false, false}, ctrl{false, true, false}, alt{false, false, true},
                    ctrlShift{true, true, false}, altShift{true, false, true};

INSTANTIATE_TEST_SUITE_P(
    Keys, BrowserKeyTable,
    testing::Values(BrowserKey{"Letter", "a", none, 'a'}, BrowserKey{"ShiftedLetter", "A", shift, 'A'},
                    BrowserKey{"Space", " ", none, ' '}, BrowserKey{"Enter", "Enter", none, console::enterKey},
                    BrowserKey{"Backspace", "Backspace", none, console::backspaceKey},
                    BrowserKey{"Tab", "Tab", none, console::tabKey},
                    BrowserKey{"Escape", "Escape", none, console::escapeKey},
                    BrowserKey{"F1", "F1", none, extended(scan::f1)},
                    BrowserKey{"F10", "F10", none, extended(scan::f10)},
                    BrowserKey{"ShiftF1", "F1", shift, extended(scan::shiftF1)},
                    BrowserKey{"ShiftF10", "F10", shift, extended(scan::shiftF10)},
                    BrowserKey{"CtrlF1", "F1", ctrl, extended(scan::ctrlF1)},
                    BrowserKey{"CtrlF10", "F10", ctrl, extended(scan::ctrlF10)},
                    BrowserKey{"AltF1", "F1", alt, extended(scan::altF1)}, BrowserKey{"F11", "F11", none, -1},
                    BrowserKey{"F0", "F0", none, -1}, BrowserKey{"F010", "F010", none, extended(scan::f10)},
                    BrowserKey{"FarTooLong", "F99999999999", none, -1},
                    BrowserKey{"FarPastAnyNumber", "F999999999999999999999999999999", none, -1},
                    BrowserKey{"PageUp", "PageUp", none, extended(scan::pgUp)},
                    BrowserKey{"PageDown", "PageDown", none, extended(scan::pgDn)},
                    BrowserKey{"ArrowUp", "ArrowUp", none, extended(scan::up)},
                    BrowserKey{"Home", "Home", none, extended(scan::home)},
                    BrowserKey{"AltQ", "q", alt, extended(scan::altQ)},
                    BrowserKey{"AltShiftS", "S", alt, extended(scan::altS)},
                    BrowserKey{"AltC", "c", alt, extended(scan::altC)},
                    BrowserKey{"AltX", "x", alt, extended(scan::altX)}, BrowserKey{"AltDigit", "1", alt, -1},
                    BrowserKey{"CtrlC", "c", ctrl, 3},
                    // A capital letter, by Shift or by Caps Lock, is the same key as the small one.
                    BrowserKey{"CtrlZ", "z", ctrl, 0x1A}, BrowserKey{"CtrlShiftZ", "Z", ctrlShift, 0x1A},
                    BrowserKey{"CtrlCapsZ", "Z", ctrl, 0x1A},
                    BrowserKey{"AltShiftZ", "Z", altShift, extended(scan::letter('z'))},
                    BrowserKey{"AltCapsZ", "Z", alt, extended(scan::letter('z'))},
                    BrowserKey{"LatinSmallEAcute", "\xC3\xA9", none, 0x82},
                    BrowserKey{"EuroSignHasNoByte", "\xE2\x82\xAC", none, -1},
                    BrowserKey{"UnknownName", "Dead", none, -1}, BrowserKey{"BrokenUtf8", "\xC3", none, -1}),
    [](auto& i) { return std::string(i.param.name); });

// The rows a screen has, and its cursor.
void expectSameScreen(const node_socket::ScreenImage& got, const node_socket::ScreenImage& want) {
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.cursorRow, want.cursorRow);
    EXPECT_EQ(got.cursorColumn, want.cursorColumn);
    EXPECT_EQ(got.cursorHidden, want.cursorHidden);
    EXPECT_TRUE(std::equal(got.cells.begin(), got.cells.begin() + want.rows * 160, want.cells.begin()));
}

// Applies one delta record to `copy`, as the page does.
void applyDelta(const std::string& d, node_socket::ScreenImage& copy, int& runs) {
    auto u16 = [&](std::size_t at) { return static_cast<std::uint8_t>(d[at]) | static_cast<std::uint8_t>(d[at + 1]) << 8; };
    copy.rows = static_cast<std::uint8_t>(d[2]);
    copy.cursorRow = static_cast<std::uint8_t>(d[3]);
    copy.cursorColumn = static_cast<std::uint8_t>(d[4]);
    copy.cursorHidden = d[5] != 0;
    runs = u16(6);
    std::size_t at = 8;
    for (int i = 0; i < runs; ++i) {
        int first = u16(at), count = u16(at + 2);
        std::memcpy(copy.cells.data() + first * 2, d.data() + at + 4, static_cast<std::size_t>(count) * 2);
        at += 4 + static_cast<std::size_t>(count) * 2;
    }
    EXPECT_EQ(at, d.size()) << "nothing left over";
}

TEST(WallScreenDeltaTest, FirstScreenIsSentWhole) {
    auto now = screenWith(5, 10, "hello");
    now.cursorRow = 5;
    now.cursorColumn = 15;
    std::string d;
    appendScreenDelta(d, 0x0102, nullptr, now);
    EXPECT_EQ(d.substr(0, 2), std::string("\x02\x01", 2)) << "node id, little-endian";
    node_socket::ScreenImage copy;
    int runs = 0;
    applyDelta(d, copy, runs);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.size(), 8u + 4u + 25u * 160u);
    expectSameScreen(copy, now);
}

TEST(WallScreenDeltaTest, OnlyChangedCellsTravel) {
    auto before = screenWith(5, 10, "hello");
    auto now = before;
    now.cells[(7 * 80 + 3) * 2] = 'X';        // one character
    now.cells[(20 * 80 + 79) * 2 + 1] = 0x8E;  // one attribute: blinking yellow
    now.cells[(20 * 80 + 77) * 2] = 'Y';       // two cells before it: one run
    now.cursorHidden = true;
    std::string d;
    appendScreenDelta(d, 1, &before, now);
    auto copy = before;
    int runs = 0;
    applyDelta(d, copy, runs);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(d.size(), 8u + (4 + 2) + (4 + 3 * 2));
    expectSameScreen(copy, now);
}

// One cell changed anywhere travels alone, the screen's corners included.
TEST(WallScreenDeltaTest, AChangeInACornerTravels) {
    struct Corner {
        int rows, row, column;
    };
    for (auto c : {Corner{25, 0, 0}, Corner{25, 0, 79}, Corner{25, 24, 0}, Corner{25, 24, 79}, Corner{50, 49, 79}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, row " << c.row + 1 << ", column " << c.column + 1);
        auto before = screenWith(0, 0, "x");
        before.rows = c.rows;
        auto now = before;
        now.cells[static_cast<std::size_t>(c.row * 80 + c.column) * 2] = 'Z';
        std::string d;
        appendScreenDelta(d, 1, &before, now);
        auto copy = before;
        int runs = 0;
        applyDelta(d, copy, runs);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(d.size(), 8u + 4u + 2u);
        expectSameScreen(copy, now);
    }
}

TEST(WallScreenDeltaTest, CursorOnlyChangeSendsNoCells) {
    auto before = screenWith(0, 0, "x");
    auto now = before;
    now.cursorColumn = 40;
    std::string d;
    appendScreenDelta(d, 1, &before, now);
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(static_cast<int>(d[4]), 40);
}

TEST(WallScreenDeltaTest, ADifferentRowCountSendsTheWholeScreen) {
    auto before = screenWith(0, 0, "x");
    auto now = before;
    now.rows = 50;
    std::string d;
    appendScreenDelta(d, 1, &before, now);
    EXPECT_EQ(d.size(), 8u + 4u + 50u * 160u);
}

}  // namespace
