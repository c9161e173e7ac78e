#include "node_socket/view_protocol.h"

#include <algorithm>
#include <cstring>

namespace node_socket {
namespace {

constexpr std::size_t screenHeader = 4, rowBytes = 160, maxRows = 50;

}  // namespace

std::string encodeFrame(FrameType type, std::string_view payload) {
    std::string f;
    f += static_cast<char>(type);
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(payload.size() >> 8);
    f += payload;
    return f;
}

std::string flagFrame(FrameType type, bool on) { return encodeFrame(type, std::string(1, on ? '\1' : '\0')); }

std::string helloFrame(bool keyboard) {
    return encodeFrame(FrameType::hello, std::string{static_cast<char>(viewProtocolVersion), static_cast<char>(keyboard)});
}

std::string keyFrame(std::uint16_t code) {
    return encodeFrame(FrameType::key, std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)});
}

std::string screenFrame(const ScreenImage& img) {
    std::string p;
    p += static_cast<char>(img.rows);
    p += static_cast<char>(img.cursorRow);
    p += static_cast<char>(img.cursorColumn);
    p += static_cast<char>(img.cursorHidden ? 1 : 0);
    p.append(reinterpret_cast<const char*>(img.cells.data()), static_cast<std::size_t>(img.rows) * rowBytes);
    return encodeFrame(FrameType::screen, p);
}

std::optional<FrameView> frameAt(std::string_view bytes) {
    if (bytes.size() < frameHeader) return std::nullopt;
    std::size_t len = static_cast<std::uint8_t>(bytes[1]) | static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[2])) << 8;
    if (bytes.size() - frameHeader < len) return std::nullopt;
    return FrameView{static_cast<FrameType>(bytes[0]), bytes.substr(frameHeader, len)};
}

std::optional<Frame> takeFrame(std::string& buffer) {
    auto f = frameAt(buffer);
    if (!f) return std::nullopt;
    Frame taken{f->type, std::string(f->payload)};
    buffer.erase(0, f->size());
    return taken;
}

std::optional<Hello> decodeHello(std::string_view p) {
    if (p.size() < 2) return std::nullopt;
    return Hello{static_cast<std::uint8_t>(p[0]), p[1] != 0};
}

std::optional<bool> decodeFlag(std::string_view p) {
    if (p.empty()) return std::nullopt;
    return p[0] != 0;
}

std::optional<std::uint16_t> decodeKey(std::string_view p) {
    if (p.size() != 2) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) | static_cast<std::uint8_t>(p[1]) << 8);
}

bool decodeScreen(std::string_view p, ScreenImage& img) {
    std::size_t rows = p.empty() ? 0 : static_cast<std::uint8_t>(p[0]);
    if (rows < 1 || rows > maxRows || p.size() != screenHeader + rows * rowBytes) return false;
    // The cells past the screen's rows stay blank.
    if (img.rows != static_cast<int>(rows)) std::fill(img.cells.begin(), img.cells.end(), 0);
    img.rows = static_cast<int>(rows);
    img.cursorRow = static_cast<std::uint8_t>(p[1]);
    img.cursorColumn = static_cast<std::uint8_t>(p[2]);
    img.cursorHidden = p[3] != 0;
    std::memcpy(img.cells.data(), p.data() + screenHeader, rows * rowBytes);
    return true;
}

}  // namespace node_socket
