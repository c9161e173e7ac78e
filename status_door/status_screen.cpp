#include "status_door/status_screen.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "door_kit/session/text_helpers.h"
#include "door_kit/terminal/colour_writer.h"
#include "pc/dos.h"
#include "status_door/settings.h"

namespace statusdoor {
namespace {

using session::numberText;
using terminal::padRight;
using terminal::writeLine;
using terminal::writeText;

constexpr std::string_view creditText = "status door by the ZAL team    ";
static_assert(creditText.size() == 31 && creditText.back() == ' ');

struct Cell {
    const char* label;
    std::string colour;
    std::string value;
};

std::string cell(const std::string& text, int width) { return padRight(text, static_cast<std::int8_t>(width)).str(); }

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Byte totals rounded to the nearest integer, halves to the even neighbour.
// Totals beyond the 32-bit range show at its limit.
std::string roundedBytes(double bytes) {
    if (std::isnan(bytes)) return "0";
    double r = std::nearbyint(bytes);
    if (r > 2147483647.0) r = 2147483647.0;
    if (r < -2147483648.0) r = -2147483648.0;
    return numberText(static_cast<std::int32_t>(r));
}

std::string accessText() {
    auto& s = settings();
    auto code = session::upperText(s.statusRecord.conferenceAccess.view());
    for (std::size_t i = 0; i < 5; ++i)
        if (session::upperText(s.accessCode[i].view()) == code) return s.accessName[i].str();
    return "";
}

// A row longer than one text (only a long `lastCall` makes one) goes in
// pieces cut between the writer's scan items, so it reads as the whole row.
void writeJoined(const std::string& joined) {
    constexpr std::size_t most = Text::capacity;
    std::size_t start = 0;
    while (joined.size() - start > most) {
        std::size_t end = start;
        for (std::size_t next; (next = terminal::scanItemEnd(joined, end)) - start <= most;) end = next;
        if (end == start) {  // a word longer than a text: cut as the writer cuts it
            writeText(joined.substr(start, most));
            start = terminal::scanItemEnd(joined, start);
            continue;
        }
        writeText(joined.substr(start, end - start));
        start = end;
    }
    writeText(joined.substr(start));
}

// "| " cell " | " cell ... " |": separators in the frame colour. The row is
// one text, so a colour or word that runs across a cell reads as joined.
void row(const std::vector<Cell>& cells) {
    const auto& s = settings();
    auto frame = s.frameColour.str();
    std::string joined = frame + "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) joined += frame + " | ";
        joined += s.labelColour.str() + cells[i].label + frame + ": " + cells[i].colour + cells[i].value;
    }
    writeJoined(joined + frame + " |\r\n");
}

void rule(const char* line) { writeLine(settings().frameColour.str() + line); }

}  // namespace

void drawStatusScreen() {
    auto& s = settings();
    auto& u = s.statusRecord;
    auto n = s.numberColour.str(), t = s.textColour.str();
    auto time = pc::getTime();
    auto date = pc::getDate();
    std::string ratio = u.ratioMode == 4 ? "Dis" : ("1:" + numberText(u.ratioValue)).substr(0, 4);

    writeLine("@CLS@");
    writeLine("@X70 ZAL-STATUS-DOOR V1.0 BETA" + std::string(53, ' ') + "@X07");
    rule("+----------+-------------+------------------+------------------+--------------+");
    row({{"NODE", n, cell(numberText(u.recordNode), 2)},
         {"TiME", n, twoDigits(time.hour) + ":" + twoDigits(time.minute)},
         {"DATE", n, twoDigits(date.month) + "-" + twoDigits(date.day) + "-" + std::to_string(date.year)},
         {"SYSOP AVAiL", n, u.sysopAvailable ? "Yes" : "No "},
         {"BAUD", n, cell(numberText(u.baudRate), 6)}});
    rule("+----------+-------------+---------+--------+------------------+--------------+");
    row({{"HANDLE", t, cell(u.callerHandle.str(), 24)}, {"LOCATiON", t, cell(u.location, 30)}});
    rule("+-------------------------+--------+-------+-------------+--------------------+");
    row({{"ACCESS", t, cell(accessText(), 15)},
         {"SEC LEVEL", n, cell(numberText(u.securityLevel), 3)},
         {"RATiO", n, cell(ratio, 4)},
         {"CALLS TOTAL", n, cell(numberText(u.callsTotal), 5)}});
    rule("+-------------------------+----------------+-------+-----+--------------------+");
    row({{"TiME TOTAL", n, cell(numberText(u.timeTotal), 11)},
         {"TiME LEFT", n, cell(numberText(u.timeLeft), 11)},
         {"TiME LiMiT", n, cell(numberText(u.timeLimit), 12)}});
    rule("+---------------------+---+---------------------+--+--------------------------+");
    row({{"LAST CALL", n, u.lastCall},
         {"BYTES LEFT", n, cell(numberText(u.bytesLeft), 11)},
         {"BYTES DN TODAY", n, cell(numberText(u.bytesDownloadedToday), 11)}});
    rule("+---------------+-----+-------------+-----------+------------+----------------+");
    row({{"CPS UP", n, cell(numberText(u.cpsUp), 5)},
         {"FiLES UP", n, cell(numberText(u.filesUploaded), 7)},
         {"BYTES UP", n, cell(roundedBytes(u.bytesUploaded), 12)},
         {"MSG POST", n, cell(numberText(u.messagesPosted), 4)}});
    rule("+---------------+-------------------+------------------------+----------------+");
    row({{"CPS DN", n, cell(numberText(u.cpsDown), 5)},
         {"FiLES DN", n, cell(numberText(u.filesDownloaded), 7)},
         {"BYTES DN", n, cell(roundedBytes(u.bytesDownloaded), 12)},
         {"MSG RECE", n, cell(numberText(u.messagesReceived), 4)}});
    rule("+---------------+-------------------+------------------------+----------------+");
    row({{"A WORD OF WiSDOM", t, cell(s.wisdomLine.str(), 50) + std::string(7, ' ')}});
    rule("+-----------------------------------------------------------------------------+");
    writeLine("@X70" + std::string(48, ' ') + std::string(creditText) + "@X07");
}

}  // namespace statusdoor
