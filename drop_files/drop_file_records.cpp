#include "drop_files/drop_file_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "door_kit/session/records.h"

namespace drop_files {
namespace {

// The driver's range of line speeds; a handed-over socket or pipe has no
// speed of its own, so a BBS's 0 there runs the UART at its fastest.
constexpr std::int32_t slowestBaud = 110, fastestBaud = 115200;

// Neither drop file format carries the status line's colours: white on blue,
// the page in yellow.
constexpr std::uint8_t statusWhite = 15, statusBlue = 1, statusYellow = 14;
constexpr std::uint8_t ratioDisabled = 4;
// The status screen leaves 8 characters for the last call's date.
constexpr std::string_view blankDate = "        ";

const session::FieldInfo& field(const std::vector<session::FieldInfo>& fields, std::string_view name) {
    return *session::findField(fields, name);
}

void putText(std::vector<std::uint8_t>& record, const session::FieldInfo& f, std::string_view text) {
    auto n = std::min(text.size(), f.capacity);
    record[f.offset] = static_cast<std::uint8_t>(n);
    std::memcpy(record.data() + f.offset + 1, text.data(), n);
}

// A BBS's text with its control characters shown as "?": in the door's
// texts they would act (a 1 is the pause, 27 starts a sequence).
std::string shownText(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

BridgedLine lineAsWritten(const DropFileCaller& c) {
    if (c.comm == CommKind::local) return {true, 0};
    return {false, c.format == DropFormat::door32 ? 1 : c.comPort};
}

BridgedRecords bridgedRecords(const DropFileCaller& c, int node, const BridgedLine& line, std::string_view captureDir) {
    BridgedRecords out;
    out.config.assign(session::configRecordSize, 0);
    const auto& cf = session::configFields();
    putText(out.config, field(cf, "doorFilesPath"), "Z:");
    // A folder without a drive letter is the host's own: the capture goes
    // straight there.
    putText(out.config, field(cf, "capturePath"), captureDir.empty() ? "." : captureDir);
    out.config[field(cf, "comPort").offset] = static_cast<std::uint8_t>(line.local ? 0 : line.comPort);
    out.config[field(cf, "statusFg").offset] = statusWhite;
    out.config[field(cf, "statusBg").offset] = statusBlue;
    out.config[field(cf, "statusPageFg").offset] = statusYellow;

    session::DoorUserRecord u;
    u.securityLevel = c.securityLevel;
    u.ratioMode = ratioDisabled;
    u.callsTotal = c.callsTotal;
    u.filesUploaded = c.filesUploaded;
    u.filesDownloaded = c.filesDownloaded;
    u.bytesUploaded = c.bytesUploaded;
    u.bytesDownloaded = c.bytesDownloaded;
    u.bytesDownloadedToday = c.bytesDownloadedToday;
    u.bytesLeft = c.bytesLeft;
    u.messagesPosted = c.messagesLeft;
    u.timeLeft = c.timeLeft;
    u.sysopAvailable = c.sysopAvailable ? 1 : 0;
    u.statusLineOn = 1;
    u.captureOn = captureDir.empty() ? 0 : 1;
    u.localMode = line.local ? 1 : 0;
    u.baudRate = c.baudRate;
    if (!line.local && (u.baudRate < slowestBaud || u.baudRate > fastestBaud)) u.baudRate = fastestBaud;
    u.recordNode = static_cast<std::uint8_t>(std::clamp(c.node ? c.node : node, 0, 255));
    auto bytes = session::encodeUser(u);
    out.user.assign(bytes.begin(), bytes.end());
    const auto& uf = session::userFields();
    putText(out.user, field(uf, "callerHandle"), shownText(c.name));
    putText(out.user, field(uf, "location"), shownText(c.location));
    putText(out.user, field(uf, "lastCall"), c.lastCall.empty() ? std::string(blankDate) : shownText(c.lastCall));
    putText(out.user, field(uf, "terminalMode"), c.ansi ? "ANS" : "ASC");
    // The conferences the caller may enter are the caller's access code,
    // where they fit the field whole: a list cut short would name others.
    const auto& access = field(uf, "conferenceAccess");
    if (c.conferences.size() <= access.capacity) putText(out.user, access, shownText(c.conferences));
    return out;
}

}  // namespace drop_files
