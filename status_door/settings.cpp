#include "status_door/settings.h"

#include <cstdint>

#include "pc/dos.h"
#include "pc/dos_files.h"

namespace statusdoor {
namespace {
Settings current;
}

Settings& settings() { return current; }

void readSettings(const char* fileName) {
    auto& s = current;
    pc::TextFile f;
    pc::openText(f, fileName);
    auto line = [&](std::size_t capacity) { return pc::readLine(f, capacity); };
    s.dropFilePath = line(255);
    s.wisdomFilePath = line(255);
    CountedString<8>* colours[] = {&s.frameColour, &s.labelColour, &s.textColour, &s.numberColour};
    for (auto* c : colours) *c = line(8);
    for (std::size_t i = 0; i < 5; ++i) {
        s.accessCode[i] = line(3);
        s.accessName[i] = line(15);
    }
    pc::closeText(f);
    for (auto* c : colours) *c = "@X0F" + c->str();
}

void chooseWisdomLine() {
    auto& s = current;
    pc::TextFile f;
    pc::openText(f, s.wisdomFilePath.view());
    // The count is held in one byte.
    auto count = static_cast<std::uint8_t>(pc::readInteger(f));
    pc::readLine(f, 0);
    pc::randomize();
    auto pick = pc::randomNumber(count) + 1;
    for (std::uint32_t i = 0; i < pick; ++i) s.wisdomLine = pc::readLine(f, 255);
    pc::closeText(f);
}

}  // namespace statusdoor
