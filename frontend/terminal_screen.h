// The sysop's terminal as the PC's local screen and keyboard: screen memory
// drawn a few milliseconds after it changes, keys put into the BIOS
// keyboard buffer.
#pragma once
#include "frontend/screen_renderer.h"
#include "pc/machine.h"

namespace frontend {

class TerminalScreen : public pc::Device {
public:
    TerminalScreen();
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void advance(pc::Nanos now) override;
    pc::Nanos wakeDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;
    // A key is waiting: take it at the next safe point.
    void hostReady() override { nextDraw_ = 0; }

    // Gives the terminal back, leaving the last screen on it.
    void close();

private:
    ScreenRenderer renderer_;
    bool attached_ = false;
    pc::Nanos nextDraw_ = 0;
    ScreenImage shown_{};
};

}  // namespace frontend
