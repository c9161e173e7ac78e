#include "pc/lines/loopback_line.h"

#include <algorithm>

namespace pc {

void LoopbackLine::setFormat(std::int32_t baud, Nanos charTime) {
    baud_ = baud;
    charTime_ = charTime;
}

void LoopbackLine::putOnWire(std::string_view bytes, std::uint8_t errors) {
    Nanos t = now();
    if (!incoming_.empty()) t = std::max(t, incoming_.back().at);
    for (char c : bytes) {
        t += charTime_;
        incoming_.push_back({ReceivedChar{static_cast<std::uint8_t>(c), errors}, t, true});
    }
    noteOutsideChange();
}

void LoopbackLine::offer(std::string_view bytes) {
    for (char c : bytes) incoming_.push_back({ReceivedChar{static_cast<std::uint8_t>(c), 0}, now(), false});
    noteOutsideChange();
}

bool LoopbackLine::receiveWaiting(Nanos& since) {
    if (incoming_.empty()) return false;
    since = incoming_.front().at;
    return true;
}

ReceivedChar LoopbackLine::takeReceived() {
    auto c = incoming_.front().c;
    incoming_.pop_front();
    return c;
}

bool LoopbackLine::wireDriven() const { return !incoming_.empty() && incoming_.front().wire; }

std::string LoopbackLine::sentText() const {
    std::string s;
    for (auto& x : sent_) s += static_cast<char>(x.ch);
    return s;
}

}  // namespace pc
