#include "node_socket/view_protocol.h"

namespace node_socket {

std::string encodeFrame(char type, const std::string& payload) {
    std::string f;
    f += type;
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(payload.size() >> 8);
    return f + payload;
}

std::string screenFrame(const ScreenImage& img) {
    std::string p;
    p += static_cast<char>(img.rows);
    p += static_cast<char>(img.cursorRow);
    p += static_cast<char>(img.cursorColumn);
    p += static_cast<char>(img.cursorHidden ? 1 : 0);
    p.append(reinterpret_cast<const char*>(img.cells.data()), static_cast<std::size_t>(img.rows) * 160);
    return encodeFrame('S', p);
}

std::optional<Frame> takeFrame(std::string& buffer) {
    if (buffer.size() < 3) return std::nullopt;
    std::size_t len = static_cast<std::uint8_t>(buffer[1]) | static_cast<std::size_t>(static_cast<std::uint8_t>(buffer[2])) << 8;
    if (buffer.size() < 3 + len) return std::nullopt;
    Frame f{buffer[0], buffer.substr(3, len)};
    buffer.erase(0, 3 + len);
    return f;
}

std::optional<ScreenImage> decodeScreen(const std::string& p) {
    if (p.size() < 4) return std::nullopt;
    ScreenImage img;
    img.rows = static_cast<std::uint8_t>(p[0]);
    if (img.rows < 1 || img.rows > 50 || p.size() != 4 + static_cast<std::size_t>(img.rows) * 160) return std::nullopt;
    img.cursorRow = static_cast<std::uint8_t>(p[1]);
    img.cursorColumn = static_cast<std::uint8_t>(p[2]);
    img.cursorHidden = p[3] != 0;
    std::copy(p.begin() + 4, p.end(), img.cells.begin());
    return img;
}

}  // namespace node_socket
