// The telnet protocol on a caller's line (libtelnet): negotiations and
// subnegotiations stripped from the input in any split, Enter as one CR,
// 0xFF doubled on output, a break as a received break, and any protocol
// error taken as a hang-up.
#pragma once
#include <cstdint>
#include <string>

struct telnet_t;

namespace pc {

class TelnetFilter {
public:
    TelnetFilter();
    ~TelnetFilter();
    TelnetFilter(const TelnetFilter&) = delete;
    TelnetFilter& operator=(const TelnetFilter&) = delete;

    // Our opening offers, to be sent first.
    std::string takeOutput();
    // Bytes from the peer: data for the UART goes to `data` (0x100 | 0 marks
    // a break), protocol replies queue for takeOutput.
    void receive(const char* bytes, std::size_t n, std::u16string& data);
    // A data byte for the peer.
    void send(std::uint8_t ch);
    bool failed() const { return failed_; }

private:
    static void event(telnet_t*, void* ev, void* self);
    telnet_t* telnet_ = nullptr;
    std::string out_;
    std::u16string* in_ = nullptr;
    bool failed_ = false;
    bool afterCr_ = false;
    bool binaryOut_ = false;
};

constexpr char16_t receivedBreak = 0x100;

}  // namespace pc
