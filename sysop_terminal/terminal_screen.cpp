#include "sysop_terminal/terminal_screen.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "console/scan_codes.h"
#include "pc/bios.h"
#include "pc/host_log.h"
#include "pc/lines/descriptor_state.h"
#include "sysop_terminal/current_screen.h"
#include "sysop_terminal/host_keys.h"
#include "sysop_terminal/key_translation.h"

namespace sysop_terminal {
namespace {
// Redraws come no more often than this.
constexpr pc::Nanos drawInterval = 8'000'000;
constexpr pc::Nanos keyLookInterval = 100'000'000;
}  // namespace

// A signal that ends the process at once still gives the terminal back.
TerminalScreen::TerminalScreen(void (*breakKey)())
    : breakKey_(breakKey), kept_(pc::keepDescriptorState(STDIN_FILENO, STDOUT_FILENO, true)) {
    if (!renderer_.open()) {
        pc::restoreDescriptorState(std::exchange(kept_, -1));
        pc::hostLog("DOOR_CONSOLE: " + renderer_.problem() + ": the local screen is not shown; the door runs headless",
                    pc::LogLine::notice);
        return;
    }
    pc::setLeaveSequence(kept_, renderer_.leaveSequence());
    attached_ = true;
    bellsHeard_ = pc::bellsRung();
    pc::attachDevice(this);
}

// The door rang the PC's bell (a BEL written to the console): the sysop
// hears it, once for the bells rung since the last look.
void TerminalScreen::soundBell() {
    if (pc::bellsRung() == bellsHeard_) return;
    bellsHeard_ = pc::bellsRung();
    renderer_.bell();
}

TerminalScreen::~TerminalScreen() { close(); }

// The sysop's own time paces the redraws: a catch-up that takes a burst's
// events one by one, each at its own time, takes no more than one.
void TerminalScreen::advance(pc::Nanos) {
    auto now = pc::clockSeen();
    if (!attached_ || now < nextDraw_) return;
    // Keys are read when the terminal showed some, or some were left for
    // want of room in the BIOS buffer; and now and then whatever it showed.
    if (hostKeyRoom() && (keysMayWait_ || now >= nextKeyLook_)) {
        keysMayWait_ = false;
        nextKeyLook_ = now + keyLookInterval;
        renderer_.readKeys([this](std::uint16_t code) {
            if (code == console::ctrlBreakKey || code == console::ctrlCKey)
                breakKey_();
            else
                typeKey(code);
            keysMayWait_ = !hostKeyRoom();
            return !keysMayWait_;
        });
    }
    auto img = currentScreen();
    if (!(img == shown_)) {
        renderer_.draw(img);
        shown_ = img;
    }
    soundBell();
    nextDraw_ = now + drawInterval;
}

// An unchanged screen and no bell need no wake-up: keys wake the machine
// through stdin. (Looked at only when the machine goes to sleep: a redraw is
// nothing the door's own time must meet.)
pc::Nanos TerminalScreen::wakeDeadline() const {
    bool news = !(currentScreen() == shown_) || pc::bellsRung() != bellsHeard_;
    return attached_ && news ? nextDraw_ : pc::never;
}

void TerminalScreen::addPollFds(std::vector<pollfd>& fds) const {
    // Keys beyond the host's queue wait in the terminal.
    if (attached_ && hostKeyRoom()) fds.push_back({STDIN_FILENO, POLLIN, 0});
}

void TerminalScreen::close() {
    if (!attached_) return;
    pc::detachDevice(this);
    attached_ = false;
    soundBell();
    renderer_.close(currentScreen());
    pc::restoreDescriptorState(std::exchange(kept_, -1));
}

}  // namespace sysop_terminal
