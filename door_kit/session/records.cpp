#include "door_kit/session/records.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace session {
namespace {

// The length byte and that many characters.
std::string textAt(const std::uint8_t* b) { return std::string(reinterpret_cast<const char*>(b + 1), b[0]); }

void read(std::uint8_t& v, const std::uint8_t* at) { v = at[0]; }
void read(std::int32_t& v, const std::uint8_t* at) { v = int32At(at); }
void read(double& v, const std::uint8_t* at) { v = doubleAt(at); }
void read(std::string& v, const std::uint8_t* at) { v = textAt(at); }
template <std::size_t N>
void read(CountedString<N>& v, const std::uint8_t* at) {
    v = textAt(at);
}

void write(std::uint8_t v, std::uint8_t* at) { at[0] = v; }
void write(std::int32_t v, std::uint8_t* at) { putInt32(at, v); }
void write(double v, std::uint8_t* at) { putDouble(at, v); }

template <class T>
struct IsCountedString : std::false_type {};
template <std::size_t N>
struct IsCountedString<CountedString<N>> : std::true_type {};

// Whether a member of type T can hold a field of `kind` (and, for a counted
// string, its capacity).
template <class T>
consteval bool fits(FieldKind kind, std::size_t capacity) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return kind == FieldKind::byte || kind == FieldKind::boolean;
    if constexpr (std::is_same_v<T, std::int32_t>) return kind == FieldKind::int32;
    if constexpr (std::is_same_v<T, double>) return kind == FieldKind::float64;
    if constexpr (std::is_same_v<T, std::string>) return kind == FieldKind::text;
    if constexpr (IsCountedString<T>::value) return kind == FieldKind::text && capacity == T::capacity;
    return false;
}

// One row of a record's table: where the field lies in the file and the
// member that holds it. Texts are read only: the record keeps them as the
// BBS wrote them (encode is null).
template <class Record>
struct RecordField {
    FieldInfo info;
    void (*decode)(Record& record, const std::uint8_t* at);
    void (*encode)(const Record& record, std::uint8_t* at);
};

template <class Member>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

template <auto member>
consteval auto field(const char* name, std::size_t offset, FieldKind kind, std::size_t capacity = 0) {
    using Record = typename MemberOf<decltype(member)>::Record;
    using Type = typename MemberOf<decltype(member)>::Type;
    if (!fits<Type>(kind, capacity)) throw "the field's kind or capacity does not fit its member";
    RecordField<Record> f{{name, offset, kind, capacity}, [](Record& r, const std::uint8_t* at) { read(r.*member, at); },
                          nullptr};
    if constexpr (std::is_arithmetic_v<Type>) f.encode = [](const Record& r, std::uint8_t* at) { write(r.*member, at); };
    return f;
}

using K = FieldKind;
using U = DoorUserRecord;
using C = NodeConfigRecord;

// KVDOOR.<node>, in the order of the offsets.
constexpr RecordField<U> userTable[] = {
    field<&U::callerHandle>("callerHandle", 0, K::text, 30),
    field<&U::location>("location", 31, K::text, 170),
    field<&U::conferenceAccess>("conferenceAccess", 202, K::text, 9),
    field<&U::ratioValue>("ratioValue", 212, K::byte),
    field<&U::ratioMode>("ratioMode", 213, K::byte),
    field<&U::securityLevel>("securityLevel", 214, K::byte),
    field<&U::callsTotal>("callsTotal", 215, K::int32),
    field<&U::filesUploaded>("filesUploaded", 227, K::int32),
    field<&U::filesDownloaded>("filesDownloaded", 231, K::int32),
    field<&U::bytesUploaded>("bytesUploaded", 235, K::float64),
    field<&U::bytesDownloaded>("bytesDownloaded", 243, K::float64),
    field<&U::bytesDownloadedToday>("bytesDownloadedToday", 251, K::int32),
    field<&U::bytesLeft>("bytesLeft", 255, K::int32),
    field<&U::messagesPosted>("messagesPosted", 259, K::int32),
    field<&U::messagesReceived>("messagesReceived", 263, K::int32),
    field<&U::cpsUp>("cpsUp", 267, K::int32),
    field<&U::cpsDown>("cpsDown", 271, K::int32),
    field<&U::lastCall>("lastCall", 323, K::text, 44),
    field<&U::timeLeft>("timeLeft", 368, K::int32),
    field<&U::timeLimit>("timeLimit", 372, K::int32),
    field<&U::timeTotal>("timeTotal", 376, K::int32),
    field<&U::sysopChatted>("sysopChatted", 737, K::boolean),
    field<&U::carrierLost>("carrierLost", 740, K::boolean),
    field<&U::flagS>("flagS", 754, K::boolean),
    field<&U::sysopAvailable>("sysopAvailable", 755, K::boolean),
    field<&U::statusLineOn>("statusLineOn", 756, K::boolean),
    field<&U::captureOn>("captureOn", 757, K::boolean),
    field<&U::flagF>("flagF", 758, K::boolean),
    field<&U::chatRequested>("chatRequested", 760, K::boolean),
    field<&U::terminalMode>("terminalMode", 761, K::text, 3),
    field<&U::localMode>("localMode", 765, K::boolean),
    field<&U::baudRate>("baudRate", 1114, K::int32),
    field<&U::recordNode>("recordNode", 1118, K::byte),
};

// The sysop's twenty macros, 66 bytes apart from offset 2313.
constexpr std::size_t macroOffset = 2313, macroSize = 66;
constexpr const char* macroNames[20] = {"macro1",  "macro2",  "macro3",  "macro4",  "macro5",  "macro6",  "macro7",
                                        "macro8",  "macro9",  "macro10", "macro11", "macro12", "macro13", "macro14",
                                        "macro15", "macro16", "macro17", "macro18", "macro19", "macro20"};

template <std::size_t... I>
consteval std::array<RecordField<C>, sizeof...(I)> macroFields(std::index_sequence<I...>) {
    return {RecordField<C>{{macroNames[I], macroOffset + macroSize * I, K::text, C::Macro::capacity},
                           [](C& c, const std::uint8_t* at) { read(c.macro[I], at); }, nullptr}...};
}

template <class T, std::size_t A, std::size_t B>
consteval std::array<T, A + B> joined(const std::array<T, A>& a, const std::array<T, B>& b) {
    std::array<T, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

// CONFIG.<node>, in the order of the offsets.
constexpr auto configTable = joined(
    std::array{
        field<&C::doorFilesPath>("doorFilesPath", 174, K::text, 255),
        field<&C::capturePath>("capturePath", 723, K::text, 121),
        field<&C::portIrq>("portIrq", 845, K::byte),
        field<&C::portVectorText>("portVectorText", 846, K::text, 3),
        field<&C::portBaseText>("portBaseText", 850, K::text, 6),
        field<&C::comPort>("comPort", 857, K::byte),
        field<&C::statusFg>("statusFg", 1546, K::byte),
        field<&C::statusBg>("statusBg", 1547, K::byte),
        field<&C::statusPageFg>("statusPageFg", 1548, K::byte),
        field<&C::localNoColour>("localNoColour", 1553, K::boolean),
    },
    macroFields(std::make_index_sequence<20>{}));

template <class Table>
std::vector<FieldInfo> infos(const Table& table) {
    std::vector<FieldInfo> out;
    for (const auto& f : table) out.push_back(f.info);
    return out;
}

}  // namespace

std::int32_t int32At(const std::uint8_t* b) {
    auto v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return static_cast<std::int32_t>(v);
}

double doubleAt(const std::uint8_t* b) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void putInt32(std::uint8_t* at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

void putDouble(std::uint8_t* at, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

NodeConfigRecord decodeConfig(const std::uint8_t* b) {
    NodeConfigRecord c;
    std::memcpy(c.raw.data(), b, configRecordSize);
    for (const auto& f : configTable) f.decode(c, b + f.info.offset);
    return c;
}

DoorUserRecord decodeUser(const std::uint8_t* b) {
    DoorUserRecord u;
    std::memcpy(u.raw.data(), b, userRecordSize);
    for (const auto& f : userTable) f.decode(u, b + f.info.offset);
    return u;
}

std::array<std::uint8_t, userRecordSize> encodeUser(const DoorUserRecord& u) {
    auto out = u.raw;
    for (const auto& f : userTable)
        if (f.encode) f.encode(u, out.data() + f.info.offset);
    return out;
}

const std::vector<FieldInfo>& userFields() {
    static const std::vector<FieldInfo> fields = infos(userTable);
    return fields;
}

const std::vector<FieldInfo>& configFields() {
    static const std::vector<FieldInfo> fields = infos(configTable);
    return fields;
}

const FieldInfo* findField(const std::vector<FieldInfo>& fields, std::string_view name) {
    for (const auto& f : fields)
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace session
