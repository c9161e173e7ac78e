#include "door_kit/sysop/direct_video.h"

#include <cstring>

#include "pc/bios.h"
#include "pc/io_bus.h"
#include "pc/memory.h"

namespace sysop {
namespace {

VideoState video;

pc::Registers callVideo(pc::Registers r) {
    pc::int10(r);
    return r;
}

VideoAdapter probeAdapter() {
    auto mode = videoGetMode();
    pc::Registers r;
    r.ax = 0x1C00;
    r.cx = 0xFFFF;
    if (callVideo(r).al() == 0x1C) return adapterVga;
    r = {};
    r.ax = 0x1200;
    r.bx = 0x0032;
    if (callVideo(r).al() == 0x12) return adapterMcga;
    r = {};
    r.ax = 0x1200;
    r.bx = 0xFF10;
    r.cx = 0xFFFF;
    auto e = callVideo(r);
    if (e.cx != 0xFFFF && ((e.bh() == 0 && mode != 7) || (e.bh() == 1 && mode == 7))) return adapterEga;
    return mode == 7 ? adapterMonochrome : adapterCga;
}

// Waits for a retrace on the CGA status register before a store.
void retraceWait() {
    for (;;) {
        auto s = pc::inPort(0x3DA);
        if (s & 0x08) return;
        if (!(s & 0x01)) break;
    }
    while (!(pc::inPort(0x3DA) & 0x01)) {
    }
}

void store(std::uint16_t* cell, std::uint16_t value) {
    if (video.videoSnowCheck) retraceWait();
    std::memcpy(cell, &value, 2);
}

std::uint16_t load(const std::uint16_t* cell) {
    std::uint16_t v;
    std::memcpy(&v, cell, 2);
    return v;
}

}  // namespace

const VideoState& videoState() { return video; }

std::uint8_t videoGetMode() {
    pc::Registers r;
    r.ax = 0x0F00;
    video.videoMode = callVideo(r).al();
    return video.videoMode;
}

void videoInit() {
    auto lastRow = pc::peekByte(0x0040, 0x0084);
    videoGetMode();
    video.videoSegment = video.videoMode == 7 ? 0xB000 : 0xB800;
    video.videoAdapterClass = probeAdapter();
    video.videoSnowCheck = video.videoAdapterClass == adapterCga;
    pc::Registers r;
    r.ax = 0x0F00;
    video.videoColumns = callVideo(r).ah();
    video.videoRows = 25;
    r = {};
    r.ax = 0x1A00;
    if (callVideo(r).al() == 0x1A) {
        video.videoRows = static_cast<std::uint16_t>(lastRow + 1);
        return;
    }
    r = {};
    r.ax = 0x1200;
    r.bx = 0xFF10;
    r.cx = 0xFFFF;
    auto e = callVideo(r);
    if (e.cx != 0xFFFF && e.bh() <= 1) video.videoRows = static_cast<std::uint16_t>(lastRow + 1);
}

std::uint16_t* videoCell(std::uint8_t row, std::uint8_t column) {
    auto offset = (row - 1) * 160 + (column - 1) * 2;
    return reinterpret_cast<std::uint16_t*>(pc::farPointer(video.videoSegment, 0) + offset);
}

void videoWriteAttr(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
    auto* cell = videoCell(row, column);
    for (std::size_t i = 0; i < text.size(); ++i)
        store(cell + i, static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(text[i])));
}

void videoWriteCell(char c, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
    store(videoCell(row, column), static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(c)));
}

void videoWriteChars(const Text& text, std::uint8_t row, std::uint8_t column) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(videoCell(row, column));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (video.videoSnowCheck) retraceWait();
        bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
    }
}

void videoFillAttr(std::uint16_t count, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(videoCell(row, column));
    for (std::uint16_t i = 0; i < count; ++i) {
        if (video.videoSnowCheck) retraceWait();
        bytes[2 * i + 1] = attribute;
    }
}

void videoMoveFromScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count) {
    if (!video.videoSnowCheck) {
        std::memmove(destination, source, count * 2u);
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        retraceWait();
        auto v = load(source + i);
        std::memcpy(destination + i, &v, 2);
    }
}

void videoMoveToScreen(const std::uint16_t* source, std::uint16_t* destination, std::uint16_t count) {
    if (!video.videoSnowCheck) {
        std::memmove(destination, source, count * 2u);
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        auto v = load(source + i);
        retraceWait();
        std::memcpy(destination + i, &v, 2);
    }
}

void resetVideo() { video = VideoState{}; }

}  // namespace sysop
