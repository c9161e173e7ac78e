#include "pc/lines/telnet_filter.h"

#include <cstring>

namespace pc {
namespace {

constexpr std::uint8_t iac = 255, dont = 254, doCmd = 253, wont = 252, will = 251, sb = 250, se = 240,
                       brk = 243;
constexpr std::uint8_t optBinary = 0, optEcho = 1, optSga = 3;

// Options we perform (WILL) and options we let the peer perform (DO).
bool weMay(std::uint8_t option) { return option == optBinary || option == optEcho || option == optSga; }
bool peerMay(std::uint8_t option) { return option == optBinary || option == optSga; }

// How many bytes come before the first `c`.
std::size_t runEnd(const char* bytes, std::size_t n, char c) {
    auto* p = static_cast<const char*>(std::memchr(bytes, c, n));
    return p ? static_cast<std::size_t>(p - bytes) : n;
}

}  // namespace

TelnetFilter::TelnetFilter(bool negotiate) : negotiate_(negotiate) {
    // Replies stop the input at replyLimit: one more may come behind it.
    replies_.reserve(replyLimit + 3);
    if (!negotiate_) return;
    for (auto option : {optEcho, optSga, optBinary}) {
        us_[option] = Q::wantYes;
        reply(will, option);
    }
    him_[optBinary] = Q::wantYes;
    reply(doCmd, optBinary);
}

std::string TelnetFilter::takeOutput() {
    std::string s;
    takeOutput(s);
    return s;
}

void TelnetFilter::takeOutput(std::string& out) {
    out += replies_;
    replies_.clear();
}

void TelnetFilter::reply(std::uint8_t cmd, std::uint8_t option) {
    // The answer already waiting for this option on this side stands: a
    // storm of the same request gets one answer.
    bool ours = cmd == will || cmd == wont;
    for (auto i = replies_.size(); i >= 3; i -= 3) {
        auto c = static_cast<std::uint8_t>(replies_[i - 2]);
        if (static_cast<std::uint8_t>(replies_[i - 1]) != option || (c == will || c == wont) != ours) continue;
        if (c == cmd) return;
        break;
    }
    replies_ += static_cast<char>(iac);
    replies_ += static_cast<char>(cmd);
    replies_ += static_cast<char>(option);
}

// The peer's WILL, WONT, DO or DONT, answered so that no exchange loops.
void TelnetFilter::command(std::uint8_t cmd, std::uint8_t option) {
    // Any answer would change the caller's side of an option behind the BBS's back.
    if (!negotiate_) return;
    bool enable = cmd == will || cmd == doCmd;
    bool peerSide = cmd == will || cmd == wont;
    auto& q = peerSide ? him_[option] : us_[option];
    std::uint8_t yes = peerSide ? doCmd : will, no = peerSide ? dont : wont;
    if (enable) {
        if (q == Q::no) {
            if (peerSide ? peerMay(option) : weMay(option)) {
                q = Q::yes;
                reply(yes, option);
            } else {
                reply(no, option);
            }
        } else if (q == Q::wantYes) {
            q = Q::yes;
        } else if (q == Q::wantNo) {
            q = Q::no;
        }
    } else {
        if (q == Q::yes) reply(no, option);
        q = Q::no;
    }
}

void TelnetFilter::dataByte(std::uint8_t c, std::u16string& data) {
    // Enter arrives as CR NUL or CR LF: one CR.
    if (afterCr_ && (c == 0 || c == '\n')) {
        afterCr_ = false;
        return;
    }
    afterCr_ = c == '\r';
    data.push_back(c);
}

std::size_t TelnetFilter::receive(const char* bytes, std::size_t n, std::u16string& data) {
    for (std::size_t i = 0; i < n; ++i) {
        if (replies_.size() + 3 > replyLimit) return i;
        // A run of plain data, the bulk of any stream, goes through at once.
        if (state_ == State::data && !afterCr_) {
            auto j = i + runEnd(bytes + i, n - i, static_cast<char>(iac));
            j = i + runEnd(bytes + i, j - i, '\r');
            auto old = data.size();
            data.resize(old + (j - i));
            for (auto k = i; k < j; ++k) data[old + (k - i)] = static_cast<std::uint8_t>(bytes[k]);
            i = j;
            if (i == n) break;
        }
        auto c = static_cast<std::uint8_t>(bytes[i]);
        switch (state_) {
        case State::data:
            if (c == iac)
                state_ = State::iac;
            else
                dataByte(c, data);
            break;
        case State::iac:
            state_ = State::data;
            if (c == iac) {
                dataByte(c, data);
            } else if (c == will || c == wont || c == doCmd || c == dont) {
                verb_ = c;
                state_ = State::option;
            } else if (c == sb) {
                sbLength_ = 0;
                state_ = State::sb;
            } else if (c == brk) {
                afterCr_ = false;
                data.push_back(receivedBreak);
            }
            break;
        case State::option:
            command(verb_, c);
            state_ = State::data;
            break;
        case State::sb:
            // No subnegotiation is ever agreed: each is read to its end and
            // dropped, and one that runs on is data again past the limit.
            if (c == iac) {
                state_ = State::sbIac;
            } else if (++sbLength_ > subnegotiationLimit) {
                state_ = State::data;
                dataByte(c, data);
            }
            break;
        case State::sbIac:
            if (c == se) {
                state_ = State::data;
            } else if (c == iac) {
                state_ = State::sb;
                if (++sbLength_ > subnegotiationLimit) {
                    state_ = State::data;
                    dataByte(c, data);
                }
            } else {
                // A command inside the subnegotiation ends it; the command counts.
                state_ = State::iac;
                --i;
            }
            break;
        }
    }
    return n;
}

void TelnetFilter::send(std::uint8_t ch, std::string& out) {
    if (heldCr_) {
        heldCr_ = false;
        out += '\r';
        if (ch == '\n') {
            out += '\n';
            return;
        }
        out += '\0';
    }
    if (ch == '\r' && us_[optBinary] != Q::yes) {
        heldCr_ = true;
        return;
    }
    out += static_cast<char>(ch);
    if (ch == iac) out += static_cast<char>(iac);
}

void TelnetFilter::flushCr(std::string& out) {
    if (!heldCr_) return;
    heldCr_ = false;
    out += '\r';
    out += '\0';
}

}  // namespace pc
