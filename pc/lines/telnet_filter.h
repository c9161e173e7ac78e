// The telnet protocol on a caller's line: negotiations and subnegotiations
// stripped from the input in any split, Enter as one CR, 0xFF doubled on
// output, a break as a received break. Everything a caller can make it hold
// is bounded: a subnegotiation past `subnegotiationLimit` bytes is dropped
// and what follows is data again, and replies that the caller does not take
// stop its input (repeated answers are sent once). No option is agreed but
// echo, suppress-go-ahead and binary, so no subnegotiation ever changes the
// stream (compression is never on). On a connection whose options the BBS
// has agreed already, the filter takes no part in the negotiation: it offers
// nothing and answers nothing, so every option stays as the BBS and the
// caller left it, and its output is right whether binary is on or not.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pc {

class TelnetFilter {
public:
    static constexpr std::size_t replyLimit = 512;
    static constexpr std::size_t subnegotiationLimit = 2048;

    // With `negotiate`, our opening offers go first; without it the
    // options are the BBS's.
    explicit TelnetFilter(bool negotiate = true);

    // Replies (and the offers) waiting for the peer.
    std::string takeOutput();
    // The same, appended to `out`: no allocation where `out` has the room.
    void takeOutput(std::string& out);
    bool hasOutput() const { return !replies_.empty(); }
    // Bytes from the peer: data for the UART goes to `data` (0x100 marks a
    // break). Returns how many bytes were taken: fewer than `n` while the
    // replies waiting have reached replyLimit.
    std::size_t receive(const char* bytes, std::size_t n, std::u16string& data);
    // A data byte for the peer, appended to `out`. Without binary a CR waits
    // for the next byte: CR LF goes out as it is, a CR before anything else
    // as CR NUL.
    void send(std::uint8_t ch, std::string& out);
    bool holdingCr() const { return heldCr_; }
    // The CR held, as CR NUL.
    void flushCr(std::string& out);

private:
    enum class State { data, iac, option, sb, sbIac };
    enum class Q : std::uint8_t { no, yes, wantNo, wantYes };
    void command(std::uint8_t cmd, std::uint8_t option);
    void reply(std::uint8_t cmd, std::uint8_t option);
    void dataByte(std::uint8_t c, std::u16string& data);

    bool negotiate_;
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::size_t sbLength_ = 0;
    std::array<Q, 256> us_{}, him_{};
    std::string replies_;
    bool afterCr_ = false;
    bool heldCr_ = false;
};

constexpr char16_t receivedBreak = 0x100;

}  // namespace pc
