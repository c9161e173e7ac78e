#include "pc/lines/telnet_filter.h"

#include <stddef.h>

#include <libtelnet.h>

namespace pc {
namespace {

// Never compression: libtelnet would inflate the input on a client's word.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter() {
    telnet_ = telnet_init(options, reinterpret_cast<telnet_event_handler_t>(&TelnetFilter::event), 0, this);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

TelnetFilter::~TelnetFilter() { telnet_free(telnet_); }

std::string TelnetFilter::takeOutput() {
    std::string s;
    s.swap(out_);
    return s;
}

void TelnetFilter::event(telnet_t*, void* e, void* self) {
    auto* f = static_cast<TelnetFilter*>(self);
    auto* ev = static_cast<telnet_event_t*>(e);
    switch (ev->type) {
    case TELNET_EV_DATA:
        for (std::size_t i = 0; i < ev->data.size; ++i) {
            auto c = static_cast<unsigned char>(ev->data.buffer[i]);
            // Enter arrives as CR NUL or CR LF: one CR.
            if (f->afterCr_ && (c == 0 || c == '\n')) {
                f->afterCr_ = false;
                continue;
            }
            f->afterCr_ = c == '\r';
            if (f->in_) f->in_->push_back(c);
        }
        break;
    case TELNET_EV_SEND: f->out_.append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_BREAK && f->in_) f->in_->push_back(receivedBreak);
        break;
    case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) f->binaryOut_ = true;
        break;
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) f->binaryOut_ = false;
        break;
    case TELNET_EV_ERROR: f->failed_ = true; break;
    default: break;
    }
}

void TelnetFilter::receive(const char* bytes, std::size_t n, std::u16string& data) {
    if (failed_) return;
    in_ = &data;
    telnet_recv(telnet_, bytes, n);
    in_ = nullptr;
}

void TelnetFilter::send(std::uint8_t ch) {
    if (failed_) return;
    char c = static_cast<char>(ch);
    telnet_send(telnet_, &c, 1);
    if (ch == '\r' && !binaryOut_) telnet_send(telnet_, "", 1);  // a CR alone is CR NUL in NVT
}

}  // namespace pc
