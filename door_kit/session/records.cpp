#include "door_kit/session/records.h"

#include <cstring>

namespace session {
namespace {

namespace user {
constexpr std::size_t callerHandle = 0, location = 31, conferenceAccess = 202, ratioValue = 212, ratioMode = 213,
                      securityLevel = 214, callsTotal = 215, filesUploaded = 227, filesDownloaded = 231,
                      bytesUploaded = 235, bytesDownloaded = 243, bytesDownloadedToday = 251, bytesLeft = 255,
                      messagesPosted = 259, messagesReceived = 263, cpsUp = 267, cpsDown = 271, lastCall = 323,
                      timeLeft = 368, timeLimit = 372, timeTotal = 376, sysopChatted = 737, carrierLost = 740,
                      flagS = 754, sysopAvailable = 755, statusLineOn = 756, captureOn = 757, flagF = 758,
                      chatRequested = 760, terminalMode = 761, localMode = 765, baudRate = 1114, recordNode = 1118;
}
namespace config {
constexpr std::size_t doorFilesPath = 174, capturePath = 723, portIrq = 845, portVectorText = 846,
                      portBaseText = 850, comPort = 857, statusFg = 1546, statusBg = 1547, statusPageFg = 1548,
                      localNoColour = 1553, macros = 2313, macroSize = 66;
}

std::int32_t int32At(const std::uint8_t* b, std::size_t at) {
    auto v = static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
             static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

void putInt32(std::uint8_t* b, std::size_t at, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

double doubleAt(const std::uint8_t* b, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[at + i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void putDouble(std::uint8_t* b, std::size_t at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The length byte and that many characters.
std::string textAt(const std::uint8_t* b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b + at + 1), b[at]);
}

}  // namespace

NodeConfigRecord decodeConfig(const std::uint8_t* b) {
    NodeConfigRecord c;
    std::memcpy(c.raw.data(), b, configRecordSize);
    c.doorFilesPath = textAt(b, config::doorFilesPath);
    c.capturePath = textAt(b, config::capturePath);
    c.portIrq = b[config::portIrq];
    c.portVectorText = textAt(b, config::portVectorText);
    c.portBaseText = textAt(b, config::portBaseText);
    c.comPort = b[config::comPort];
    c.statusFg = b[config::statusFg];
    c.statusBg = b[config::statusBg];
    c.statusPageFg = b[config::statusPageFg];
    c.localNoColour = b[config::localNoColour];
    for (std::size_t i = 0; i < c.macro.size(); ++i) c.macro[i] = textAt(b, config::macros + config::macroSize * i);
    return c;
}

DoorUserRecord decodeUser(const std::uint8_t* b) {
    DoorUserRecord u;
    std::memcpy(u.raw.data(), b, userRecordSize);
    u.callerHandle = textAt(b, user::callerHandle);
    u.location = textAt(b, user::location);
    u.conferenceAccess = textAt(b, user::conferenceAccess);
    u.ratioValue = b[user::ratioValue];
    u.ratioMode = b[user::ratioMode];
    u.securityLevel = b[user::securityLevel];
    u.callsTotal = int32At(b, user::callsTotal);
    u.filesUploaded = int32At(b, user::filesUploaded);
    u.filesDownloaded = int32At(b, user::filesDownloaded);
    u.bytesUploaded = doubleAt(b, user::bytesUploaded);
    u.bytesDownloaded = doubleAt(b, user::bytesDownloaded);
    u.bytesDownloadedToday = int32At(b, user::bytesDownloadedToday);
    u.bytesLeft = int32At(b, user::bytesLeft);
    u.messagesPosted = int32At(b, user::messagesPosted);
    u.messagesReceived = int32At(b, user::messagesReceived);
    u.cpsUp = int32At(b, user::cpsUp);
    u.cpsDown = int32At(b, user::cpsDown);
    u.lastCall = textAt(b, user::lastCall);
    u.timeLeft = int32At(b, user::timeLeft);
    u.timeLimit = int32At(b, user::timeLimit);
    u.timeTotal = int32At(b, user::timeTotal);
    u.sysopChatted = b[user::sysopChatted];
    u.carrierLost = b[user::carrierLost];
    u.flagS = b[user::flagS];
    u.sysopAvailable = b[user::sysopAvailable];
    u.statusLineOn = b[user::statusLineOn];
    u.captureOn = b[user::captureOn];
    u.flagF = b[user::flagF];
    u.chatRequested = b[user::chatRequested];
    u.terminalMode = textAt(b, user::terminalMode);
    u.localMode = b[user::localMode];
    u.baudRate = int32At(b, user::baudRate);
    u.recordNode = b[user::recordNode];
    return u;
}

std::array<std::uint8_t, userRecordSize> encodeUser(const DoorUserRecord& u) {
    auto out = u.raw;
    auto* b = out.data();
    b[user::ratioValue] = u.ratioValue;
    b[user::ratioMode] = u.ratioMode;
    b[user::securityLevel] = u.securityLevel;
    putInt32(b, user::callsTotal, u.callsTotal);
    putInt32(b, user::filesUploaded, u.filesUploaded);
    putInt32(b, user::filesDownloaded, u.filesDownloaded);
    putDouble(b, user::bytesUploaded, u.bytesUploaded);
    putDouble(b, user::bytesDownloaded, u.bytesDownloaded);
    putInt32(b, user::bytesDownloadedToday, u.bytesDownloadedToday);
    putInt32(b, user::bytesLeft, u.bytesLeft);
    putInt32(b, user::messagesPosted, u.messagesPosted);
    putInt32(b, user::messagesReceived, u.messagesReceived);
    putInt32(b, user::cpsUp, u.cpsUp);
    putInt32(b, user::cpsDown, u.cpsDown);
    putInt32(b, user::timeLeft, u.timeLeft);
    putInt32(b, user::timeLimit, u.timeLimit);
    putInt32(b, user::timeTotal, u.timeTotal);
    b[user::sysopChatted] = u.sysopChatted;
    b[user::carrierLost] = u.carrierLost;
    b[user::flagS] = u.flagS;
    b[user::sysopAvailable] = u.sysopAvailable;
    b[user::statusLineOn] = u.statusLineOn;
    b[user::captureOn] = u.captureOn;
    b[user::flagF] = u.flagF;
    b[user::chatRequested] = u.chatRequested;
    b[user::localMode] = u.localMode;
    putInt32(b, user::baudRate, u.baudRate);
    b[user::recordNode] = u.recordNode;
    return out;
}

const std::vector<FieldInfo>& userFields() {
    using K = FieldKind;
    static const std::vector<FieldInfo> fields = {
        {"callerHandle", user::callerHandle, K::text, 30},
        {"location", user::location, K::text, 170},
        {"conferenceAccess", user::conferenceAccess, K::text, 9},
        {"ratioValue", user::ratioValue, K::byte, 0},
        {"ratioMode", user::ratioMode, K::byte, 0},
        {"securityLevel", user::securityLevel, K::byte, 0},
        {"callsTotal", user::callsTotal, K::int32, 0},
        {"filesUploaded", user::filesUploaded, K::int32, 0},
        {"filesDownloaded", user::filesDownloaded, K::int32, 0},
        {"bytesUploaded", user::bytesUploaded, K::float64, 0},
        {"bytesDownloaded", user::bytesDownloaded, K::float64, 0},
        {"bytesDownloadedToday", user::bytesDownloadedToday, K::int32, 0},
        {"bytesLeft", user::bytesLeft, K::int32, 0},
        {"messagesPosted", user::messagesPosted, K::int32, 0},
        {"messagesReceived", user::messagesReceived, K::int32, 0},
        {"cpsUp", user::cpsUp, K::int32, 0},
        {"cpsDown", user::cpsDown, K::int32, 0},
        {"lastCall", user::lastCall, K::text, 44},
        {"timeLeft", user::timeLeft, K::int32, 0},
        {"timeLimit", user::timeLimit, K::int32, 0},
        {"timeTotal", user::timeTotal, K::int32, 0},
        {"sysopChatted", user::sysopChatted, K::boolean, 0},
        {"carrierLost", user::carrierLost, K::boolean, 0},
        {"flagS", user::flagS, K::boolean, 0},
        {"sysopAvailable", user::sysopAvailable, K::boolean, 0},
        {"statusLineOn", user::statusLineOn, K::boolean, 0},
        {"captureOn", user::captureOn, K::boolean, 0},
        {"flagF", user::flagF, K::boolean, 0},
        {"chatRequested", user::chatRequested, K::boolean, 0},
        {"terminalMode", user::terminalMode, K::text, 3},
        {"localMode", user::localMode, K::boolean, 0},
        {"baudRate", user::baudRate, K::int32, 0},
        {"recordNode", user::recordNode, K::byte, 0},
    };
    return fields;
}

const std::vector<FieldInfo>& configFields() {
    using K = FieldKind;
    static const std::vector<FieldInfo> fields = [] {
        std::vector<FieldInfo> f = {
            {"doorFilesPath", config::doorFilesPath, K::text, 255},
            {"capturePath", config::capturePath, K::text, 121},
            {"portIrq", config::portIrq, K::byte, 0},
            {"portVectorText", config::portVectorText, K::text, 3},
            {"portBaseText", config::portBaseText, K::text, 6},
            {"comPort", config::comPort, K::byte, 0},
            {"statusFg", config::statusFg, K::byte, 0},
            {"statusBg", config::statusBg, K::byte, 0},
            {"statusPageFg", config::statusPageFg, K::byte, 0},
            {"localNoColour", config::localNoColour, K::boolean, 0},
        };
        static const char* const names[20] = {"macro1",  "macro2",  "macro3",  "macro4",  "macro5",
                                              "macro6",  "macro7",  "macro8",  "macro9",  "macro10",
                                              "macro11", "macro12", "macro13", "macro14", "macro15",
                                              "macro16", "macro17", "macro18", "macro19", "macro20"};
        for (std::size_t i = 0; i < 20; ++i) f.push_back({names[i], config::macros + config::macroSize * i, K::text, 65});
        return f;
    }();
    return fields;
}

}  // namespace session
