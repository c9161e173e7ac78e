#include "wall.h"

#include <algorithm>
#include <string>

#include "door_kit/session/text_helpers.h"
#include "door_kit/terminal/caller_text.h"
#include "door_kit/terminal/colour_writer.h"

namespace oneliners {
namespace {

constexpr std::size_t whoAt = 0, nodeAt = 31, yearAt = 32, monthAt = 34, dayAt = 35, hourAt = 36, minuteAt = 37,
                      whatAt = 38;

template <std::size_t N>
void putText(std::uint8_t* at, const CountedString<N>& text) {
    at[0] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) at[1 + i] = static_cast<std::uint8_t>(text[i]);
}

// A length byte larger than the field (a record another program wrote) is
// cut to the field.
template <std::size_t N>
CountedString<N> getText(const std::uint8_t* at) {
    std::size_t length = std::min<std::size_t>(at[0], N);
    return std::string_view(reinterpret_cast<const char*>(at + 1), length);
}

std::string twoDigits(int value) {
    value %= 100;
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

void showLine(const WallLine& line) {
    terminal::writeText("@X0B");
    terminal::writeCallerText(line.who.view());
    terminal::writeLine("@X03, node " + session::numberText(line.node) + ", " + twoDigits(line.month) + "/" +
                        twoDigits(line.day) + "/" + twoDigits(line.year) + " " + twoDigits(line.hour) + ":" +
                        twoDigits(line.minute));
    terminal::writeText("@X07  ");
    terminal::writeCallerText(line.what.view());
    terminal::writeLine("@X07");
}

}  // namespace

std::array<std::uint8_t, wallRecordSize> encodeLine(const WallLine& line) {
    std::array<std::uint8_t, wallRecordSize> r{};
    putText(&r[whoAt], line.who);
    r[nodeAt] = line.node;
    r[yearAt] = static_cast<std::uint8_t>(line.year & 0xFF);
    r[yearAt + 1] = static_cast<std::uint8_t>(line.year >> 8);
    r[monthAt] = line.month;
    r[dayAt] = line.day;
    r[hourAt] = line.hour;
    r[minuteAt] = line.minute;
    putText(&r[whatAt], line.what);
    return r;
}

WallLine decodeLine(const std::uint8_t* r) {
    WallLine line;
    line.who = getText<30>(&r[whoAt]);
    line.node = r[nodeAt];
    line.year = static_cast<std::uint16_t>(r[yearAt] | r[yearAt + 1] << 8);
    line.month = r[monthAt];
    line.day = r[dayAt];
    line.hour = r[hourAt];
    line.minute = r[minuteAt];
    line.what = getText<longestLine>(&r[whatAt]);
    return line;
}

void showWall(session::SharedFile& wall, const Text& heading) {
    terminal::writeText("@CLS@");
    terminal::writeLine(heading);
    terminal::writeLine("");
    auto count = session::sharedRecordCount(wall);
    if (count == 0) terminal::writeLine("@X07The wall is empty: be the first to write on it.");
    // Lines are only ever added, each in one write, so every line counted
    // is whole and no lock is needed to read it.
    std::array<std::uint8_t, wallRecordSize> record{};
    for (auto n = std::max(0, count - linesShown); n < count; ++n)
        if (session::readSharedRecord(wall, n, record.data())) showLine(decodeLine(record.data()));
}

}  // namespace oneliners
