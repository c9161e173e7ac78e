#include "door_kit/sysop/input_poll.h"

#include "console/console.h"
#include "console/scan_codes.h"
#include "door_kit/session/capture_file.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/chat.h"
#include "door_kit/sysop/status_line.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/host_status.h"
#include "pc/machine.h"
#include "pc/program_end.h"
#include "serial/port_operations.h"
#include "serial/tick_timer.h"

namespace sysop {
namespace {

using session::door;
namespace scan = console::scan;

// How long a caller's ESC waits for the two bytes of a cursor sequence.
constexpr std::int32_t escapeWaitTicks = 9;
// The seconds left at which the caller is warned.
constexpr std::int32_t twoMinutes = 120;

[[noreturn]] void endDoor(pc::DoorEnd how) {
    pc::noteDoorEnd(how);
    session::doorShutdown();
    pc::endProgram(0);
}

void refresh(std::uint8_t part) {
    if (door().user.statusLineOn) drawStatusLine(part);
}

// Says the next tick at which the time rules have something to do (the
// status line's refresh, the warning or the end of the caller's time, the
// end for inactivity): a loop of polls sleeps until then or a key.
void awaitTimeRules() {
    auto& d = door();
    serial::awaitTicks(d.statusTick, session::ticksForSeconds(session::statusRefreshSeconds));
    serial::awaitTicks(d.lastKeyTick, session::ticksForSeconds(session::idleLimitSeconds));
    auto leftAtNext = d.warnedTwoMinutes ? 0 : twoMinutes;
    serial::awaitTicks(d.sessionStartTick, session::ticksForSeconds(session::addSeconds(d.user.timeLeft, -leftAtNext)));
}

}  // namespace

void carrierCheck() {
    auto& d = door();
    if (!d.user.localMode && !serial::carrierDetect(d.portHandle)) {
        d.user.carrierLost = 1;
        endDoor(pc::DoorEnd::carrierLost);
    }
}

namespace {

// The next caller byte after an ESC; none when the wait ran out.
bool nextCallerByte(const serial::TickTimer& t, std::uint8_t& ch) {
    auto& d = door();
    while (!serial::portOps.charReady(d.portHandle)) {
        carrierCheck();
        if (serial::timerExpired(t)) return false;
    }
    serial::portOps.getChar(d.portHandle, ch);
    return true;
}

void cursorSequence() {
    auto& d = door();
    serial::TickTimer t;
    serial::timerStart(t, escapeWaitTicks);
    std::uint8_t a = 0, b = 0;
    if (!nextCallerByte(t, a) || !nextCallerByte(t, b)) return;
    if (a != '[') return;
    switch (b) {
    case 'A': d.keyUp = true; break;
    case 'B': d.keyDown = true; break;
    case 'D': d.keyLeft = true; break;
    case 'C': d.keyRight = true; break;
    case 'H': d.keyHome = true; break;
    case 'K': d.keyEnd = true; break;
    default: break;
    }
}

void toggleCapture() {
    if (door().user.captureOn)
        session::endCapture();
    else
        session::startCapture();
}

void statusLineKey() {
    auto& d = door();
    int x = console::wherex(), y = console::wherey();
    if (d.user.statusLineOn) {
        d.user.statusLineOn = 0;
        console::window(1, 1, 80, 25);
        drawStatusLine(statusPart::clear);
        console::gotoxy(x, y + 2);
    } else {
        d.user.statusLineOn = 1;
        session::restoreDoorWindow();
        drawStatusLine(statusPart::blank);
        drawStatusLine(statusPart::all);
        console::gotoxy(x, y - 2);
    }
}

void chatKey(std::uint8_t) {
    auto& d = door();
    d.sysopKeyUsed = true;
    d.chatActive = !d.chatActive;
    sysopChat();
    d.sysopKeyUsed = true;
}

// Shift-F1..F10 send macros 1-10, Ctrl-F1..F10 macros 11-20.
void macroKey(std::uint8_t key) {
    terminal::writeText(door().config.macro[key - scan::shiftF1]);
    door().sysopKeyUsed = true;
}

// The sysop's hot keys: a range of scan codes, what the key does, and the
// status-line part redrawn afterwards when the line is shown.
struct HotKey {
    std::uint8_t first, last;
    void (*action)(std::uint8_t key);
    std::uint8_t redraw;
};

constexpr std::uint8_t noRedraw = 0;

const HotKey hotKeys[] = {
    {scan::altQ, scan::altQ, [](std::uint8_t) { toggleCapture(); }, statusPart::flags},
    {scan::altA, scan::altA, [](std::uint8_t) { door().termMode = session::ansiMode() ? "ASC" : "ANS"; },
     statusPart::flags},
    {scan::altS, scan::altS, [](std::uint8_t) { session::toggle(door().user.flagS); }, statusPart::flags},
    {scan::altF, scan::altF, [](std::uint8_t) { session::toggle(door().user.flagF); }, statusPart::flags},
    {scan::altH, scan::altH, [](std::uint8_t) { endDoor(pc::DoorEnd::exitKey); }, noRedraw},
    {scan::altX, scan::altX, [](std::uint8_t) { endDoor(pc::DoorEnd::exitKey); }, noRedraw},
    {scan::altC, scan::altC, [](std::uint8_t) { session::toggle(door().user.sysopAvailable); }, statusPart::flags},
    {scan::f1, scan::f1, chatKey, noRedraw},                                 // the chat draws
    {scan::f10, scan::f10, [](std::uint8_t) { statusLineKey(); }, noRedraw},  // draws or clears the line
    {scan::home, scan::home, [](std::uint8_t) { door().keyHome = true; }, noRedraw},
    {scan::up, scan::up, [](std::uint8_t) { door().keyUp = true; }, noRedraw},
    {scan::pgUp, scan::pgUp, [](std::uint8_t) { adjustTimeLeft(300); }, noRedraw},  // redraws the time itself
    {scan::left, scan::left, [](std::uint8_t) { door().keyLeft = true; }, noRedraw},
    {scan::right, scan::right, [](std::uint8_t) { door().keyRight = true; }, noRedraw},
    {scan::end, scan::end, [](std::uint8_t) { door().keyEnd = true; }, noRedraw},
    {scan::down, scan::down, [](std::uint8_t) { door().keyDown = true; }, noRedraw},
    {scan::pgDn, scan::pgDn, [](std::uint8_t) { adjustTimeLeft(-300); }, noRedraw},  // redraws the time itself
    {scan::shiftF1, scan::shiftF10, macroKey, noRedraw},
    {scan::ctrlF1, scan::ctrlF10, macroKey, noRedraw},
};

// Any other extended key does nothing.
void hotKey(std::uint8_t key) {
    for (const auto& k : hotKeys)
        if (key >= k.first && key <= k.last) {
            k.action(key);
            if (k.redraw != noRedraw) refresh(k.redraw);
            return;
        }
}

}  // namespace

void adjustTimeLeft(std::int16_t delta) {
    door().user.timeLeft = session::addSeconds(door().user.timeLeft, delta);
    refresh(statusPart::timeAndMemory);
}

std::uint8_t pollInput() {
    pc::OwnWait wait;
    auto& d = door();
    d.keyUp = d.keyDown = d.keyLeft = d.keyRight = d.keyHome = d.keyEnd = false;
    d.sysopKeyUsed = false;
    std::uint8_t key = 0;

    carrierCheck();
    if (!d.user.localMode && serial::portOps.charReady(d.portHandle)) {
        serial::portOps.getChar(d.portHandle, key);
        d.lastKeyLocal = false;
        if (key == console::ch::escape) cursorSequence();
    }

    if (console::keypressed()) {
        key = console::readkey();
        d.lastKeyLocal = true;
        if (key == console::ch::escape && d.chatActive) {
            d.sysopKeyUsed = true;
            d.chatActive = false;
            sysopChat();
        } else if (key == 0 && console::keypressed()) {
            hotKey(console::readkey());
            key = 0;
        }
    }

    if (key != 0) d.lastKeyTick = session::sessionTicks();

    auto left = session::timeLeftNow();
    if (left <= 0) endDoor(pc::DoorEnd::timeUsedUp);
    if (left <= twoMinutes && !d.warnedTwoMinutes) {
        d.warnedTwoMinutes = true;
        terminal::writeText("\r\nWarning only 2 minutes left!!!\r\n\n");
    }
    if (left > twoMinutes && d.warnedTwoMinutes) d.warnedTwoMinutes = false;
    if (session::idleSecondsLeft() <= 0) {
        // Back at the BBS's menu the caller knows why.
        terminal::writeText("\r\nNo key for 5 minutes, back to the BBS!!!\r\n");
        endDoor(pc::DoorEnd::idle);
    }
    if (session::statusTickDue() <= 0) {
        refresh(statusPart::timeAndMemory);
        d.statusTick = session::sessionTicks();
    }
    awaitTimeRules();
    return key;
}

}  // namespace sysop
