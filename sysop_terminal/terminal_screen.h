// The sysop's terminal as the PC's local screen and keyboard: screen memory
// drawn a few milliseconds after it changes, keys put into the BIOS
// keyboard buffer.
#pragma once
#include "node_socket/screen_image.h"
#include "pc/machine.h"
#include "sysop_terminal/screen_renderer.h"

namespace sysop_terminal {

class TerminalScreen : public pc::Device {
public:
    // `breakKey` is what the PC's break key (Ctrl-Break, or Ctrl-C as
    // terminals send it) does.
    explicit TerminalScreen(void (*breakKey)());
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void advance(pc::Nanos now) override;
    pc::Nanos wakeDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    // A key is waiting: take it at the next safe point.
    void hostReady() override {
        nextDraw_ = 0;
        keysMayWait_ = true;
    }

    // Gives the terminal back, leaving the last screen on it.
    void close();

private:
    void soundBell();

    void (*breakKey_)();
    // The terminal as it was, kept before the renderer takes it over.
    int kept_;
    ScreenRenderer renderer_;
    bool attached_ = false;
    pc::Nanos nextDraw_ = 0;
    bool keysMayWait_ = true;
    pc::Nanos nextKeyLook_ = 0;
    node_socket::ScreenImage shown_{};
    unsigned bellsHeard_ = 0;
};

}  // namespace sysop_terminal
