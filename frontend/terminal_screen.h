// The sysop's terminal as the PC's local screen and keyboard: screen memory
// drawn with ncursesw (changed cells only, a few milliseconds after they
// change), keys put into the BIOS keyboard buffer.
#pragma once
#include <array>
#include <cstdint>

#include "pc/bios.h"
#include "pc/machine.h"

namespace frontend {

class TerminalScreen : public pc::Device {
public:
    TerminalScreen();
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void advance(pc::Nanos now) override;
    pc::Nanos nextDeadline() const override;
    void addPollFds(std::vector<pollfd>& fds) const override;

    // Gives the terminal back, leaving the last screen on it.
    void close();

private:
    void readKeys();
    void draw();
    void drawCell(int row, int column, std::uint8_t ch, std::uint8_t attr);

    bool changed() const;

    bool open_ = false;
    bool manyColours_ = false;
    pc::Nanos nextDraw_ = 0;
    pc::CursorState shownCursor_{};
    bool escapePending_ = false;
    int rows_ = 0, columns_ = 0;
    std::array<std::uint16_t, 80 * 50> shown_{};
    bool fullRedraw_ = true;
};

}  // namespace frontend
