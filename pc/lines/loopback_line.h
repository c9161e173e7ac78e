// The in-process line for tests: it records every character leaving the UART
// with its time, puts characters on the wire at line rate (so overruns,
// FIFO time-outs and line errors can happen), and sets the modem inputs.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pc/lines/line.h"

namespace pc {

class LoopbackLine : public Line {
public:
    struct Sent {
        std::uint8_t ch;
        Nanos at;
    };

    // Characters for the UART, back to back at the line's rate from now on,
    // delivered whether or not the receiver has room.
    void putOnWire(std::string_view bytes, std::uint8_t errors = 0);
    // Characters that wait until the receiver has room, as a host line's do.
    void offer(std::string_view bytes);
    void setInputs(std::uint8_t msrBits) {
        inputs_ = msrBits;
        noteOutsideChange();
    }
    // A caller that stops reading: the UART's transmitter waits, until the
    // caller hangs up (DCD goes), as a host line's does.
    void setAccepting(bool on) {
        accepting_ = on;
        noteOutsideChange();
    }

    const std::vector<Sent>& sent() const { return sent_; }
    std::string sentText() const;
    void clearSent() { sent_.clear(); }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool breakOn() const { return break_; }
    int breaksSent() const { return breaks_; }
    std::int32_t baud() const { return baud_; }

    void setFormat(std::int32_t baud, Nanos charTime) override;
    bool canTransmit() override { return accepting_ || !(inputs_ & lineDcd); }
    void transmit(std::uint8_t ch, Nanos at) override { sent_.push_back({ch, at}); }
    bool receiveWaiting(Nanos& since) override;
    bool moreReceiveWaiting() const override { return incoming_.size() > 1; }
    ReceivedChar takeReceived() override;
    bool wireDriven() const override;
    std::uint8_t modemInputs() override { return inputs_; }
    void setModemOutputs(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    void setBreak(bool on) override {
        if (on && !break_) ++breaks_;
        break_ = on;
    }

private:
    struct Pending {
        ReceivedChar c;
        Nanos at;
        bool wire;
    };
    std::deque<Pending> incoming_;
    std::vector<Sent> sent_;
    std::uint8_t inputs_ = lineCts | lineDsr | lineDcd;
    bool accepting_ = true;
    bool dtr_ = false, rts_ = false, break_ = false;
    int breaks_ = 0;
    std::int32_t baud_ = 0;
    Nanos charTime_ = 0;
};

}  // namespace pc
