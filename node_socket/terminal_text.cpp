#include "node_socket/terminal_text.h"

#include <cstdio>

#include "pc/utf8.h"

namespace node_socket {

std::string terminalText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        auto c = pc::decodeUtf8(text);
        std::size_t length = c ? c->length : 1;
        bool control = !c || c->code < 0x20 || (c->code >= 0x7F && c->code < 0xA0);
        for (std::size_t i = 0; i < length; ++i) {
            if (!control) {
                out += text[i];
                continue;
            }
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += hex;
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace node_socket
