// The BBS's two binary records: CONFIG.<node> (node configuration, 10000
// bytes, read only) and KVDOOR.<node> (the caller, 1453 bytes, read at
// start-up and written back at shutdown). Little-endian on any machine; the
// bytes the door does not use pass through untouched.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door_kit/session/counted_string.h"

namespace session {

constexpr std::size_t configRecordSize = 10000;
constexpr std::size_t userRecordSize = 1453;

struct NodeConfigRecord {
    std::array<std::uint8_t, configRecordSize> raw{};
    std::string doorFilesPath;
    std::string capturePath;
    std::uint8_t portIrq = 0;
    CountedString<3> portVectorText;
    CountedString<6> portBaseText;
    std::uint8_t comPort = 0;
    std::uint8_t statusFg = 0, statusBg = 0, statusPageFg = 0;
    std::uint8_t localNoColour = 0;
    using Macro = CountedString<65>;
    std::array<Macro, 20> macro{};  // macro[0] is macro 1
};

// Text fields are read-only for the door: they are decoded from `raw` and
// never written back, so their bytes stay exactly as the BBS wrote them.
// Booleans are kept as the stored byte; the door writes 1 for true.
struct DoorUserRecord {
    std::array<std::uint8_t, userRecordSize> raw{};
    CountedString<30> callerHandle;
    std::string location;
    CountedString<9> conferenceAccess;
    std::uint8_t ratioValue = 0, ratioMode = 0, securityLevel = 0;
    std::int32_t callsTotal = 0, filesUploaded = 0, filesDownloaded = 0;
    double bytesUploaded = 0, bytesDownloaded = 0;
    std::int32_t bytesDownloadedToday = 0, bytesLeft = 0, messagesPosted = 0, messagesReceived = 0;
    std::int32_t cpsUp = 0, cpsDown = 0;
    std::string lastCall;
    std::int32_t timeLeft = 0, timeLimit = 0, timeTotal = 0;
    std::uint8_t sysopChatted = 0, carrierLost = 0;
    std::uint8_t flagS = 0, sysopAvailable = 0, statusLineOn = 0, captureOn = 0, flagF = 0;
    std::uint8_t chatRequested = 0;
    CountedString<3> terminalMode;
    std::uint8_t localMode = 0;
    std::int32_t baudRate = 0;
    std::uint8_t recordNode = 0;
};

// The records from their bytes as the files hold them.
NodeConfigRecord decodeConfig(const std::uint8_t* bytes);
DoorUserRecord decodeUser(const std::uint8_t* bytes);
// The record as it is written back: `raw` with every field the door keeps
// in numbers or flags stored over it.
std::array<std::uint8_t, userRecordSize> encodeUser(const DoorUserRecord& user);

// Flips a boolean byte the way the door writes it: 1 for true.
inline void toggle(std::uint8_t& flag) { flag = flag ? 0 : 1; }

// The named fields of both records, for tools that read and make them.
enum class FieldKind { byte, boolean, int32, float64, text };
struct FieldInfo {
    const char* name;
    std::size_t offset;
    FieldKind kind;
    std::size_t capacity;  // text fields: characters the field holds
};
// The fields of KVDOOR.<node> and of CONFIG.<node>, in the order of their offsets.
const std::vector<FieldInfo>& userFields();
const std::vector<FieldInfo>& configFields();
// The named field, or null.
const FieldInfo* findField(const std::vector<FieldInfo>& fields, std::string_view name);

// The records' numbers as they lie in the bytes: little-endian.
std::int32_t int32At(const std::uint8_t* at);
double doubleAt(const std::uint8_t* at);
void putInt32(std::uint8_t* at, std::int32_t value);
void putDouble(std::uint8_t* at, double value);

}  // namespace session
