// Bytes from a telnet peer, split where the first byte says.
#include <string>

#include "pc/lines/telnet_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    pc::TelnetFilter t;
    std::size_t piece = 1 + data[0] % 17;
    std::u16string in;
    std::string out;
    for (std::size_t i = 1; i < size; i += piece) {
        auto n = std::min(piece, size - i);
        t.receive(reinterpret_cast<const char*>(data + i), n, in);
        for (std::size_t k = 0; k < n; ++k) t.send(data[i + k], out);
        t.takeOutput();
        out.clear();
    }
    return 0;
}
