#include "door_kit/sysop/chat.h"

#include "console/scan_codes.h"
#include "door_kit/session/door_session.h"
#include "door_kit/session/session_clock.h"
#include "door_kit/session/text_helpers.h"
#include "door_kit/sysop/input_poll.h"
#include "door_kit/sysop/status_line.h"
#include "door_kit/terminal/ansi_emulator.h"
#include "door_kit/terminal/colour_writer.h"
#include "door_kit/terminal/pause_prompt.h"
#include "pc/machine.h"
#include "serial/tick_timer.h"

namespace sysop {

using session::door;
namespace ch = console::ch;

void sysopChat() {
    pc::OwnWait wait;  // its stamp of the inactivity clock is the polls' own
    auto& d = door();
    if (!d.chatActive) {
        terminal::writeText("\r\n\nEnding Chat.\r\n");
        return;
    }
    terminal::writeText("\r\n\nThis is Sysop, How can I help you?\r\n");
    d.user.sysopChatted = 1;
    d.user.chatRequested = 0;
    const CountedString<4> sysopColour = "@X02", callerColour = "@X05";
    bool sysopSide = true;
    if (!d.user.callerHandle.empty() && d.user.statusLineOn) drawStatusLine(statusPart::all);
    if (session::ansiMode()) terminal::writeText(sysopColour);
    Text chatLine;
    do {
        d.lastKeyTick = session::sessionTicks();
        auto key = pollInput();
        if (d.lastKeyLocal && !sysopSide) {
            if (session::ansiMode()) terminal::writeText(sysopColour);
            sysopSide = true;
        } else if (!d.lastKeyLocal && sysopSide) {
            if (session::ansiMode()) terminal::writeText(callerColour);
            sysopSide = false;
        }
        if (key == ch::backspace) {
            terminal::eraseChars(1);
            chatLine.pop_back();
        } else if (key == ch::tab) {
            if (chatLine.size() < 79) {
                auto n = (chatLine.size() / 8 + 1) * 8 - chatLine.size();
                for (std::size_t i = 0; i < n; ++i) {
                    terminal::writeAnsi(" ");
                    chatLine.push_back(' ');
                }
            }
        } else if (key == ch::enter) {
            terminal::writeAnsiLine("");
            if (session::upperText(chatLine.view()) == "EXIT") {
                d.chatActive = false;
                terminal::writeText("\r\n\n@X07Ending Chat.\r\n");
            }
            chatLine = "";
        } else if (key >= 32) {
            chatLine.push_back(static_cast<char>(key));
            if (terminal::wordWrap(chatLine))
                terminal::writeAnsi("\r\n" + chatLine.str());
            else
                terminal::writeAnsi(std::string(1, static_cast<char>(key)));
        } else if (key == ch::ctrlX) {
            terminal::eraseChars(static_cast<std::uint8_t>(chatLine.size()));
            chatLine = "";
        }
    } while (d.chatActive);
}

}  // namespace sysop
