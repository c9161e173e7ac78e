#include "door_kit/sysop/input_poll.h"

#include "console/console.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/door_startup.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/chat.h"
#include "door_kit/sysop/status_line.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/host_status.h"
#include "pc/program_end.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"

namespace sysop {
namespace {

using session::door;

// How long a caller's ESC waits for the two bytes of a cursor sequence.
constexpr std::int32_t escapeWaitTicks = 9;

[[noreturn]] void endDoor(pc::DoorEnd how) {
    pc::noteDoorEnd(how);
    session::doorShutdown();
    pc::endProgram(0);
}

void refresh(std::uint8_t part) {
    if (door().user.statusLineOn) drawStatusLine(part);
}

void carrierCheck() {
    auto& d = door();
    if (!d.user.localMode && !serial::carrierDetect(d.portHandle)) {
        d.user.carrierLost = 1;
        endDoor(pc::DoorEnd::carrierLost);
    }
}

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
    auto& d = door();
    session::toggle(d.user.captureOn);
    if (d.user.captureOn) {
        auto name = d.config.capturePath + "\\KVCAP" + session::numberText(d.nodeNumber) + ".CAP";
        if (session::fileExists(name))
            pc::appendText(d.captureFile, name);
        else
            pc::createText(d.captureFile, name);
    } else {
        pc::closeText(d.captureFile);
    }
}

void statusLineKey() {
    auto& d = door();
    int x = console::wherex(), y = console::wherey();
    if (d.user.statusLineOn) {
        d.user.statusLineOn = 0;
        console::window(1, 1, 80, d.windowBottom);
        drawStatusLine(6);
        console::gotoxy(x, y + 2);
    } else {
        d.user.statusLineOn = 1;
        session::restoreDoorWindow();
        drawStatusLine(4);
        drawStatusLine(1);
        console::gotoxy(x, y - 2);
    }
}

void hotKey(std::uint8_t scan) {
    auto& d = door();
    switch (scan) {
    case 16: toggleCapture(); refresh(5); break;
    case 30: d.termMode = session::ansiMode() ? "ASC" : "ANS"; refresh(5); break;
    case 31: session::toggle(d.user.flagS); refresh(5); break;
    case 33: session::toggle(d.user.flagF); refresh(5); break;
    case 35:
    case 45: endDoor(pc::DoorEnd::exitKey);
    case 46: session::toggle(d.user.sysopAvailable); refresh(5); break;
    case 59:
        d.sysopKeyUsed = true;
        d.chatActive = !d.chatActive;
        sysopChat();
        d.sysopKeyUsed = true;
        break;
    case 68: statusLineKey(); break;
    case 71: d.keyHome = true; break;
    case 72: d.keyUp = true; break;
    case 73: adjustTimeLeft(300); break;
    case 75: d.keyLeft = true; break;
    case 77: d.keyRight = true; break;
    case 79: d.keyEnd = true; break;
    case 80: d.keyDown = true; break;
    case 81: adjustTimeLeft(-300); break;
    default:
        if (scan >= 84 && scan <= 103) {
            terminal::writeText(d.config.macro[scan - 84]);
            d.sysopKeyUsed = true;
        }
        break;
    }
}

}  // namespace

void adjustTimeLeft(std::int16_t delta) {
    door().user.timeLeft = session::addSeconds(door().user.timeLeft, delta);
    refresh(3);
}

std::uint8_t pollInput() {
    auto& d = door();
    d.keyUp = d.keyDown = d.keyLeft = d.keyRight = d.keyHome = d.keyEnd = false;
    d.sysopKeyUsed = false;
    std::uint8_t key = 0;

    carrierCheck();
    if (!d.user.localMode && serial::portOps.charReady(d.portHandle)) {
        serial::portOps.getChar(d.portHandle, key);
        d.lastKeyLocal = false;
        if (key == 27) cursorSequence();
    }

    if (console::keypressed()) {
        key = console::readkey();
        d.lastKeyLocal = true;
        if (key == 27 && d.chatActive) {
            d.sysopKeyUsed = true;
            d.chatActive = false;
            sysopChat();
        } else if (key == 0 && console::keypressed()) {
            hotKey(console::readkey());
            key = 0;
        }
    }

    if (key != 0) d.lastKeyTick = serial::currentTicks();

    auto left = session::timeLeftNow();
    if (left <= 0) endDoor(pc::DoorEnd::timeUsedUp);
    if (left <= 120 && !d.warnedTwoMinutes) {
        d.warnedTwoMinutes = true;
        terminal::writeText("\r\nWarning only 2 minutes left!!!\r\n\n");
    }
    if (left > 120 && d.warnedTwoMinutes) d.warnedTwoMinutes = false;
    if (session::idleSecondsLeft() <= 0) endDoor(pc::DoorEnd::idle);
    if (session::statusTickDue() <= 0) {
        refresh(3);
        d.statusTick = serial::currentTicks();
    }
    return key;
}

}  // namespace sysop
