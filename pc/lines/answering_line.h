// A line that rings until the door answers, as a modem answers when the PC
// raises DTR: the listening socket or the pty is made at start (so a line
// that cannot be had stops everything there), and the caller is taken only
// when the door first raises DTR on its UART. A door that never opens its
// port never waits; until the caller is there the line has no carrier.
#pragma once
#include <memory>
#include <string>

#include "pc/lines/host_line.h"
#include "pc/lines/line.h"

namespace pc {

struct Ringing {
    enum class Kind { tcpListen, pty } kind;
    int fd = -1;     // the listening socket, or the pty's inotify watch
    std::string what;  // "127.0.0.1:2323", or the pty's name and link
    HostLineSetup setup;  // the line once answered (for a pty, with its master)
};

class AnsweringLine : public Line {
public:
    AnsweringLine(Ringing ringing, std::string name);
    ~AnsweringLine() override;
    AnsweringLine(const AnsweringLine&) = delete;
    AnsweringLine& operator=(const AnsweringLine&) = delete;

    void setFormat(std::int32_t baud, Nanos charTime) override;
    bool canTransmit() override { return !line_ || line_->canTransmit(); }
    void transmit(std::uint8_t ch, Nanos at) override {
        if (line_) line_->transmit(ch, at);
    }
    bool receiveWaiting(Nanos& since) override { return line_ && line_->receiveWaiting(since); }
    bool moreReceiveWaiting() const override { return line_ && line_->moreReceiveWaiting(); }
    ReceivedChar takeReceived() override { return line_->takeReceived(); }
    std::uint8_t modemInputs() override { return line_ ? line_->modemInputs() : lineCts; }
    void setModemOutputs(bool dtr, bool rts) override;
    void setBreak(bool on) override {
        if (line_) line_->setBreak(on);
    }
    bool outputPending() const override { return line_ && line_->outputPending(); }
    void hostReady() override {
        if (line_) line_->hostReady();
    }
    void beforeSleep() override {
        if (line_) line_->beforeSleep();
    }
    bool hostPolled(std::span<const pollfd> fds) override { return line_ ? line_->hostPolled(fds) : Line::hostPolled(fds); }
    void advance(Nanos now) override {
        if (line_) line_->advance(now);
    }
    Nanos nextDeadline() const override { return line_ ? line_->nextDeadline() : Line::nextDeadline(); }
    Nanos wakeDeadline() const override { return line_ ? line_->wakeDeadline() : Line::wakeDeadline(); }
    void addPollFds(std::vector<pollfd>& fds) const override;

private:
    enum class Call { ringing, answered, failed };
    void answer();
    Call takeCaller();

    Ringing r_;
    std::string name_;
    bool asked_ = false;    // DTR has been raised once
    bool waiting_ = false;  // for the caller, now
    std::unique_ptr<HostLine> line_;
    std::int32_t baud_ = 0;
    Nanos charTime_ = 0;
};

}  // namespace pc
