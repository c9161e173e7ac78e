#include "drop_files/drop_file_formats.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <vector>

#include "pc/cp437.h"
#include "pc/host_number.h"
#include "pc/utf8.h"

namespace drop_files {
namespace {

constexpr char dosEndOfFile = 0x1A;

struct Span {
    std::size_t begin, end;  // the line's text, without its line end
};

// Lines end in CR LF or LF; a DOS end-of-file mark ends the text.
std::vector<Span> splitLines(const std::string& text) {
    std::vector<Span> lines;
    std::size_t stop = std::min(text.find(dosEndOfFile), text.size());
    std::size_t start = 0;
    while (start < stop) {
        auto nl = text.find('\n', start);
        auto end = nl == std::string::npos || nl > stop ? stop : nl;
        auto textEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back({start, textEnd});
        start = end + 1;
    }
    return lines;
}

std::string trimmed(std::string_view s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    auto b = s.find_last_not_of(" \t\r");
    return std::string(s.substr(a, b - a + 1));
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Valid UTF-8 becomes code page 437 (a '?' for what it lacks); anything
// else is taken as code page 437 already.
std::string toCodePage437(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = pc::decodeUtf8(std::string_view(s).substr(i));
        if (!c) return s;
        int b = c->code < 0x80 ? static_cast<int>(c->code) : pc::cp437Upper(c->code);
        out += b < 0 ? '?' : static_cast<char>(b);
        i += c->length;
    }
    return out;
}

std::int32_t clamp32(long long v) {
    return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The lines of one file, read field by field; the first problem stops it.
class Reader {
public:
    Reader(const std::string& text, const char* const* expected, int lineCount)
        : text_(text), lines_(splitLines(text)), expected_(expected), count_(lineCount) {}

    int lines() const { return static_cast<int>(lines_.size()); }
    bool ok() const { return problem_.line == 0; }
    const DropFileProblem& problem() const { return problem_; }

    // The trimmed text of line n, or a problem when the file ends before it.
    std::string text(int n) {
        if (!ok()) return {};
        if (n > lines()) {
            fail(n, lines() == 0 ? ", but the file is empty"
                                 : ", but the file ends after line " + std::to_string(lines()));
            return {};
        }
        auto s = lines_[static_cast<std::size_t>(n - 1)];
        return trimmed(std::string_view(text_).substr(s.begin, s.end - s.begin));
    }
    std::string name(int n) { return toCodePage437(text(n)); }

    long long number(int n, long long lo, long long hi) {
        auto t = text(n);
        if (!ok()) return 0;
        long long v = 0;
        if (leadingNumber(t, v, true) && v >= lo && v <= hi) return v;
        wrong(n, t);
        return 0;
    }
    // A number that may have more after it, as "38400 BAUD,N,8,1".
    long long leadingNumberOf(int n) {
        auto t = text(n);
        long long v = 0;
        if (!ok() || (leadingNumber(t, v, false) && v >= 0)) return v;
        wrong(n, t);
        return 0;
    }
    bool yesNo(int n) {
        auto t = text(n), l = lower(t);
        if (ok() && l != "y" && l != "n") wrong(n, t);
        return l == "y";
    }
    // COMn or COMn:, n from 0 to 8.
    int comPort(int n) {
        auto t = text(n);
        int port = 0;
        if (ok() && !comPortText(t, port)) wrong(n, t);
        return port;
    }
    void wrong(int n, const std::string& found) {
        fail(n, ", found '" + found.substr(0, 40) + (found.size() > 40 ? "...'" : "'"));
    }

    static bool comPortText(const std::string& t, int& port) {
        auto s = lower(t);
        if (!s.empty() && s.back() == ':') s.pop_back();
        if (s.size() != 4 || s.compare(0, 3, "com") != 0 || s[3] < '0' || s[3] > '8') return false;
        port = s[3] - '0';
        return true;
    }

private:
    static bool leadingNumber(const std::string& t, long long& v, bool whole) {
        auto n = pc::leadingDecimal(t, LLONG_MIN, LLONG_MAX);
        if (!n || (whole && n->length != t.size())) return false;
        v = n->value;
        return true;
    }
    void fail(int n, const std::string& rest) {
        if (!ok()) return;
        problem_.line = n;
        auto what = n <= count_ ? expected_[n - 1] : "a line";
        problem_.message = std::string("expected ") + what + rest;
    }

    const std::string& text_;
    std::vector<Span> lines_;
    const char* const* expected_;
    int count_;
    DropFileProblem problem_;
};

constexpr const char* door32Lines[] = {
    "the comm type (0 local, 1 serial, 2 telnet)",
    "the comm or socket handle",
    "the line speed",
    "the BBS name",
    "the caller's record number",
    "the caller's real name",
    "the caller's handle",
    "the security level",
    "the minutes left",
    "the emulation (0 ASCII, 1 and up ANSI)",
    "the node number",
};

constexpr const char* doorSysLines[] = {
    "the COM port (COM0: for a local caller, COM1: to COM8:)",
    "the line speed",
    "the parity or data bits",
    "the node number",
    "the DTE rate",
    "the screen flag (Y or N)",
    "the printer flag (Y or N)",
    "the page bell flag (Y or N)",
    "the caller alarm flag (Y or N)",
    "the caller's name",
    "the caller's location",
    "the home phone",
    "the data phone",
    "the password",
    "the security level",
    "the total calls",
    "the last call's date",
    "the seconds left",
    "the minutes left",
    "the graphics mode (GR, NG, 7E or RIP)",
    "the screen length",
    "the expert flag (Y or N)",
    "the conferences",
    "the conference the caller came from",
    "the expiry date",
    "the caller's record number",
    "the default protocol",
    "the files uploaded",
    "the files downloaded",
    "today's downloads in K",
    "the daily download limit in K",
    "the birth date",
    "the main folder",
    "the GEN folder",
    "the sysop's name",
    "the caller's alias",
    "the event time",
    "the error-correcting flag (Y or N)",
    "the ANSI flag (Y or N)",
    "the record-locking flag (Y or N)",
    "the default colour",
    "the time credits",
    "the last new-files scan",
    "the time of this call",
    "the time of the last call",
    "the daily file limit",
    "today's downloaded files",
    "the K uploaded",
    "the K downloaded",
    "the caller's comment",
    "the doors opened",
    "the messages left",
};

constexpr const char* dorinfoLines[] = {
    "the BBS name",
    "the sysop's first name",
    "the sysop's last name",
    "the COM port (COM0 for a local caller, COM1 to COM8)",
    "the line speed, as 38400 BAUD,N,8,1 (0 for a local caller)",
    "the network flag",
    "the caller's first name",
    "the caller's last name",
    "the caller's location",
    "the graphics mode (0 ASCII, 1 and up ANSI)",
    "the security level",
    "the minutes left",
};

constexpr int doorSysShort = 31, doorSysFull = 52;
constexpr int door32Count = 11, dorinfoCount = 12;
constexpr long long maxNumber = INT32_MAX;

std::uint8_t levelByte(long long level) { return static_cast<std::uint8_t>(std::min<long long>(level, 255)); }

DropFileCaller readDoor32(Reader& r) {
    DropFileCaller c;
    c.format = DropFormat::door32;
    c.comm = static_cast<CommKind>(r.number(1, 0, 2));
    c.handle = static_cast<int>(r.number(2, -1, INT_MAX));
    c.baudRate = static_cast<std::int32_t>(r.number(3, 0, maxNumber));
    auto real = r.name(6), alias = r.name(7);
    c.name = alias.empty() ? real : alias;
    c.securityLevel = levelByte(r.number(8, 0, maxNumber));
    c.timeLeft = clamp32(r.number(9, INT32_MIN / 60, maxNumber) * 60);
    c.ansi = r.number(10, 0, maxNumber) >= 1;
    c.node = static_cast<int>(r.number(11, 0, maxNumber));
    return c;
}

DropFileCaller readDoorSys(Reader& r) {
    DropFileCaller c;
    c.format = DropFormat::doorSys;
    c.comPort = r.comPort(1);
    c.comm = c.comPort == 0 ? CommKind::local : CommKind::serial;
    c.baudRate = static_cast<std::int32_t>(r.number(2, 0, maxNumber));
    c.node = static_cast<int>(r.number(4, 0, maxNumber));
    c.sysopAvailable = r.yesNo(8);
    auto real = r.name(10);
    c.location = r.name(11);
    c.securityLevel = levelByte(r.number(15, 0, maxNumber));
    c.callsTotal = static_cast<std::int32_t>(r.number(16, 0, maxNumber));
    c.lastCall = r.name(17);
    c.timeLeft = static_cast<std::int32_t>(r.number(18, INT32_MIN, maxNumber));
    r.number(19, INT32_MIN, maxNumber);
    auto graphicsText = r.text(20);
    auto graphics = lower(graphicsText);
    if (r.ok() && graphics != "gr" && graphics != "ng" && graphics != "7e" && graphics != "rip") r.wrong(20, graphicsText);
    c.ansi = graphics == "gr" || graphics == "rip";
    c.filesUploaded = static_cast<std::int32_t>(r.number(28, 0, maxNumber));
    c.filesDownloaded = static_cast<std::int32_t>(r.number(29, 0, maxNumber));
    auto todayK = r.number(30, 0, maxNumber), limitK = r.number(31, 0, maxNumber);
    c.bytesDownloadedToday = clamp32(todayK * 1024);
    c.bytesLeft = clamp32(std::max(0LL, limitK - todayK) * 1024);
    // After the counts: a file cut short is refused for the first of them
    // it lacks.
    c.conferences = r.name(23);
    // The short form ends at line 31; blank lines after it are no more
    // than trailing blanks, anything else must run to line 52.
    bool longForm = false;
    for (int n = doorSysShort + 1; n <= r.lines() && r.ok(); ++n) longForm |= !r.text(n).empty();
    if (longForm) {
        auto alias = r.name(36);
        if (!alias.empty()) real = alias;
        c.bytesUploaded = static_cast<double>(r.number(48, 0, maxNumber)) * 1024;
        c.bytesDownloaded = static_cast<double>(r.number(49, 0, maxNumber)) * 1024;
        c.messagesLeft = static_cast<std::int32_t>(r.number(52, 0, maxNumber));
    }
    c.name = real;
    return c;
}

DropFileCaller readDorinfo(Reader& r) {
    DropFileCaller c;
    c.format = DropFormat::dorinfo;
    c.comPort = r.comPort(4);
    c.baudRate = clamp32(r.leadingNumberOf(5));
    c.comm = c.comPort == 0 || c.baudRate == 0 ? CommKind::local : CommKind::serial;
    c.name = trimmed(r.name(7) + " " + r.name(8));
    c.location = r.name(9);
    c.ansi = r.number(10, 0, maxNumber) >= 1;
    c.securityLevel = levelByte(r.number(11, 0, maxNumber));
    c.timeLeft = clamp32(r.number(12, INT32_MIN / 60, maxNumber) * 60);
    return c;
}

std::optional<DropFormat> formatByContent(Reader& r) {
    int port;
    auto first = r.lines() >= 1 ? r.text(1) : std::string();
    if (Reader::comPortText(first, port)) return DropFormat::doorSys;
    if (r.lines() >= 4 && Reader::comPortText(r.text(4), port)) return DropFormat::dorinfo;
    if (first.size() == 1 && first[0] >= '0' && first[0] <= '2') return DropFormat::door32;
    return std::nullopt;
}

}  // namespace

const char* formatName(DropFormat f) {
    switch (f) {
    case DropFormat::door32: return "DOOR32.SYS";
    case DropFormat::doorSys: return "DOOR.SYS";
    case DropFormat::dorinfo: return "DORINFO1.DEF";
    }
    return "";
}

std::optional<DropFormat> formatByName(std::string_view fileName) {
    auto slash = fileName.rfind('/');
    auto name = lower(std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1)));
    if (name == "door32.sys") return DropFormat::door32;
    if (name == "door.sys") return DropFormat::doorSys;
    // DORINFO1.DEF, or DORINFOn.DEF with the node's digit or letter.
    if (name.size() > 11 && name.size() <= 14 && name.compare(0, 7, "dorinfo") == 0 &&
        name.compare(name.size() - 4, 4, ".def") == 0 &&
        std::all_of(name.begin() + 7, name.end() - 4, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return DropFormat::dorinfo;
    return std::nullopt;
}

std::optional<DropFormat> dropFileFormat(std::string_view fileName, const std::string& text) {
    if (auto f = formatByName(fileName)) return f;
    Reader probe(text, nullptr, 0);
    return formatByContent(probe);
}

std::optional<DropFileCaller> readDropFile(std::string_view fileName, const std::string& text,
                                           DropFileProblem& problem) {
    auto format = dropFileFormat(fileName, text);
    if (!format) {
        problem.line = 1;
        problem.message =
            "expected a DOOR32.SYS comm type (0, 1 or 2) or a DOOR.SYS COM port (COM1:), "
            "or on line 4 a DORINFO1.DEF COM port (COM1): this is none of the three";
        return std::nullopt;
    }
    DropFileCaller c;
    switch (*format) {
    case DropFormat::door32: {
        Reader r(text, door32Lines, door32Count);
        c = readDoor32(r);
        problem = r.problem();
        break;
    }
    case DropFormat::doorSys: {
        Reader r(text, doorSysLines, doorSysFull);
        c = readDoorSys(r);
        problem = r.problem();
        break;
    }
    case DropFormat::dorinfo: {
        Reader r(text, dorinfoLines, dorinfoCount);
        c = readDorinfo(r);
        problem = r.problem();
        break;
    }
    }
    if (problem.line) {
        // Named as one format, written as another: the BBS's drop-file type
        // and the door's --drop-file disagree.
        Reader probe(text, nullptr, 0);
        if (auto seen = formatByContent(probe); seen && *seen != *format)
            problem.message += std::string("; the file looks like a ") + formatName(*seen) + ": have the BBS write " +
                               formatName(*format) + " for this door, or give --drop-file the " + formatName(*seen) +
                               " it writes";
        return std::nullopt;
    }
    return c;
}

std::string doorSysWithTimeLeft(const std::string& text, std::int32_t seconds) {
    auto lines = splitLines(text);
    if (lines.size() < 19) return text;
    std::string out = text;
    // The later line first, so the earlier one's offsets still hold.
    auto minutes = std::to_string(seconds / 60), secs = std::to_string(seconds);
    out.replace(lines[18].begin, lines[18].end - lines[18].begin, minutes);
    out.replace(lines[17].begin, lines[17].end - lines[17].begin, secs);
    return out;
}

}  // namespace drop_files
