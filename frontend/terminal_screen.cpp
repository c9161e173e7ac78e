#include "frontend/terminal_screen.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "frontend/host_keys.h"
#include "frontend/host_report.h"
#include "frontend/key_translation.h"
#include "pc/host_log.h"
#include "pc/interrupts.h"

namespace frontend {
namespace {
// Redraws come no more often than this.
constexpr pc::Nanos drawInterval = 8'000'000;
}  // namespace

TerminalScreen::TerminalScreen() {
    if (!renderer_.open()) {
        pc::hostLog("DOOR_CONSOLE: " + renderer_.problem() + ": the local screen is not shown; the door runs headless",
                    pc::LogLine::notice);
        return;
    }
    attached_ = true;
    pc::attachDevice(this);
}

TerminalScreen::~TerminalScreen() { close(); }

void TerminalScreen::advance(pc::Nanos now) {
    if (!attached_ || now < nextDraw_) return;
    if (hostKeyRoom()) renderer_.readKeys([](std::uint16_t code) {
        // The PC's break key: the door ends as it does on an interrupt
        // signal, and the host's log says so.
        if (code == ctrlBreakKey || code == ctrlCKey) {
            noteEndSignal(SIGINT);
            pc::raiseHostSignal(pc::HostSignal::terminate);
        } else
            typeKey(code);
        return hostKeyRoom();
    });
    auto img = currentScreen();
    if (!(img == shown_)) {
        renderer_.draw(img);
        shown_ = img;
    }
    nextDraw_ = now + drawInterval;
}

// An unchanged screen needs no wake-up: keys wake the machine through stdin.
// (Looked at only when the machine goes to sleep: a redraw is nothing the
// door's own time must meet.)
pc::Nanos TerminalScreen::wakeDeadline() const {
    return attached_ && !(currentScreen() == shown_) ? nextDraw_ : pc::never;
}

void TerminalScreen::addPollFds(std::vector<pollfd>& fds) const {
    // Keys beyond the host's queue wait in the terminal.
    if (attached_ && hostKeyRoom()) fds.push_back({STDIN_FILENO, POLLIN, 0});
}

void TerminalScreen::close() {
    if (!attached_) return;
    pc::detachDevice(this);
    attached_ = false;
    renderer_.close(currentScreen());
}

}  // namespace frontend
