#include "door_kit/sysop/status_line.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/heap.h"
#include "pc/host_status.h"
#include "pc/memory.h"

namespace sysop {
namespace {

using session::door;
using session::numberText;
using terminal::padLeft;
using terminal::padRight;

void put(std::uint8_t column, std::uint8_t row, const Text& text) {
    putStatusText(column, row, text, door().config.statusFg, door().config.statusBg);
}

// A byte total with no decimal places.
std::string wholeNumber(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::round(value));
    return text;
}

void drawHandle() {
    auto& c = door().config;
    auto fg = door().user.chatRequested ? static_cast<std::uint8_t>(c.statusPageFg + 128) : c.statusFg;
    putStatusText(1, 1, padRight(door().user.callerHandle, 28), fg, c.statusBg);
}

void drawLocation() { put(1, 2, padRight(door().user.location, 28)); }

void drawTime() { put(43, 1, "Left: " + padRight(numberText(session::timeLeftNow() / 60), 11).str()); }

void drawFlags() {
    auto& u = door().user;
    std::string letters = {session::ansiMode() ? 'A' : 'a', u.flagS ? 'S' : 's', u.sysopAvailable ? 'C' : 'c',
                           u.captureOn ? 'Q' : 'q', u.flagF ? 'F' : 'f'};
    put(61, 1, "Flags:[" + letters + "-]");
}

void drawSecurity() { put(30, 1, "SecLvl:[" + padRight(numberText(door().user.securityLevel), 3).str() + "]"); }

void drawAccess() {
    put(30, 2, "CnfAxs:[" + padRight(session::upperText(door().user.conferenceAccess.view()), 3).str() + "]");
}

void drawTransfer(std::uint8_t column, const char* label, double bytes, std::int32_t files) {
    put(column, 2, label + padRight(wholeNumber(bytes) + "(" + numberText(files) + ")", 16).str());
}

void drawMemory() {
    auto kb = static_cast<std::int32_t>(static_cast<double>(pc::heapFreeBytes()) / 1000.0);
    put(76, 1, padLeft(numberText(kb) + "kb", 5));
}

void blankRows(std::uint8_t fg, std::uint8_t bg) {
    std::string blanks(80, ' ');
    putStatusText(1, 1, blanks, fg, bg);
    putStatusText(1, 2, blanks, fg, bg);
}

}  // namespace

void putStatusText(std::uint8_t column, std::uint8_t row, const Text& text, std::uint8_t fg, std::uint8_t bg) {
    auto attribute = static_cast<std::uint8_t>(bg * 16 + fg);
    auto* screen = pc::farPointer(0xB800, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto offset = (row - 1) * 160 + (column + static_cast<int>(i) - 1) * 2;
        screen[offset] = static_cast<std::uint8_t>(text[i]);
        screen[offset + 1] = attribute;
    }
}

void drawStatusLine(std::uint8_t part) {
    auto& u = door().user;
    switch (part) {
    case statusPart::all:
        drawHandle();
        drawLocation();
        drawTime();
        drawFlags();
        drawSecurity();
        drawTransfer(43, "UL:", u.bytesUploaded, u.filesUploaded);
        drawTransfer(62, "DL:", u.bytesDownloaded, u.filesDownloaded);
        drawAccess();
        drawMemory();
        pc::noteStatusLine(true);
        break;
    case statusPart::handleAndLocation:
        drawHandle();
        drawLocation();
        break;
    case statusPart::timeAndMemory:
        if (!u.callerHandle.empty()) drawTime();
        drawMemory();
        break;
    case statusPart::blank: blankRows(door().config.statusFg, door().config.statusBg); break;
    case statusPart::flags: drawFlags(); break;
    case statusPart::clear:
        pc::noteStatusLine(false);
        blankRows(0, 0);
        break;
    default: break;
    }
}

}  // namespace sysop
