#include "door_kit/sysop/status_line.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "door_kit/session/door_session.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/status_line_layout.h"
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

namespace layout = statusLayout;

void put(const layout::Field& field, const Text& text) {
    putStatusText(field.column, field.row, text, door().config.statusFg, door().config.statusBg);
}

// What a field holds between its label and its closing "]" (if any).
std::int8_t valueWidth(const layout::Field& field, std::string_view label, std::size_t closing = 0) {
    return static_cast<std::int8_t>(field.width - label.size() - closing);
}

std::int8_t width(const layout::Field& field) { return static_cast<std::int8_t>(field.width); }

// A byte total with no decimal places.
std::string wholeNumber(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::round(value));
    return text;
}

void drawHandle() {
    auto& c = door().config;
    auto fg = door().user.chatRequested ? static_cast<std::uint8_t>(c.statusPageFg + 128) : c.statusFg;
    putStatusText(layout::handle.column, layout::handle.row, padRight(door().user.callerHandle, width(layout::handle)),
                  fg, c.statusBg);
}

void drawLocation() { put(layout::location, padRight(door().user.location, width(layout::location))); }

void drawTime() {
    auto minutes = padRight(numberText(session::minutesLeftNow()), valueWidth(layout::time, layout::timeLabel));
    put(layout::time, std::string(layout::timeLabel) + minutes.str());
}

void drawFlags() {
    auto& u = door().user;
    std::string letters = {session::ansiMode() ? 'A' : 'a', u.flagS ? 'S' : 's', u.sysopAvailable ? 'C' : 'c',
                           u.captureOn ? 'Q' : 'q', u.flagF ? 'F' : 'f'};
    put(layout::flags, std::string(layout::flagsLabel) + letters + "-]");
}

void drawSecurity() {
    auto level = padRight(numberText(door().user.securityLevel), valueWidth(layout::security, layout::securityLabel, 1));
    put(layout::security, std::string(layout::securityLabel) + level.str() + "]");
}

void drawAccess() {
    auto access = padRight(session::upperText(door().user.conferenceAccess.view()),
                           valueWidth(layout::access, layout::accessLabel, 1));
    put(layout::access, std::string(layout::accessLabel) + access.str() + "]");
}

void drawTransfer(const layout::Field& field, std::string_view label, double bytes, std::int32_t files) {
    auto amount = wholeNumber(bytes) + "(" + numberText(files) + ")";
    put(field, std::string(label) + padRight(amount, valueWidth(field, label)).str());
}

void drawMemory() {
    auto kb = static_cast<std::int32_t>(static_cast<double>(pc::heapFreeBytes()) / 1000.0);
    put(layout::memory, padLeft(numberText(kb) + "kb", width(layout::memory)));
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

void showStatusNotice(const Text& text) {
    auto& d = door();
    if (!d.user.statusLineOn) return;
    std::string row(text.view().substr(0, 80));
    row.resize(80, ' ');
    putStatusText(1, 2, row, d.config.statusPageFg, d.config.statusBg);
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
        drawTransfer(layout::upload, layout::uploadLabel, u.bytesUploaded, u.filesUploaded);
        drawTransfer(layout::download, layout::downloadLabel, u.bytesDownloaded, u.filesDownloaded);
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
