#include "door_kit/terminal/text_layout.h"

#include <algorithm>

#include "door_kit/terminal/colour_writer.h"

namespace terminal {
namespace {

constexpr std::size_t screenWidth = 80;

// Code page 437's single-line box characters.
constexpr char topLeft = '\xDA', topRight = '\xBF', bottomLeft = '\xC0', bottomRight = '\xD9', across = '\xC4',
               down = '\xB3';

std::string lead(std::size_t shown) { return std::string(shown >= screenWidth ? 0 : (screenWidth - shown) / 2, ' '); }

}  // namespace

void writeCentred(std::string_view text) { writeLine(lead(shownLength(text)) + std::string(text)); }

std::string cutShown(std::string_view text, std::size_t width) {
    std::size_t end = 0, shown = 0;
    for (std::size_t next; end < text.size(); end = next) {
        next = scanItemEnd(text, end);
        shown += shownLength(text.substr(end, next - end));
        if (shown > width) break;
    }
    return std::string(text.substr(0, end));
}

void writeBox(const std::vector<std::string>& lines, std::string_view frameColour, bool centred) {
    std::size_t inner = 0;
    for (const auto& l : lines) inner = std::max(inner, std::min(shownLength(l), widestBoxLine));
    auto indent = centred ? lead(inner + 4) : std::string();
    auto frame = std::string(frameColour);
    auto rule = std::string(inner + 2, across);
    writeLine(indent + frame + topLeft + rule + topRight);
    for (const auto& l : lines) {
        auto cut = cutShown(l, widestBoxLine);
        auto gap = std::string(inner - shownLength(cut), ' ');
        writeLine(indent + frame + down + " " + cut + gap + frame + " " + down);
    }
    writeLine(indent + frame + bottomLeft + rule + bottomRight);
}

}  // namespace terminal
