/*
 * Checks the decoding and encoding of the BBS's binary records, and the tools that set and show
 * their fields as text. The first tests try round trips and a few chosen bytes. The later ones
 * walk two tables that pair a field's offset with the member it belongs to: a sample value is
 * placed at the offset in a zeroed record, the record is decoded, and the member is compared as
 * text. For the user record's numbers the way back is checked too.
 */
#include "door_kit/session/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <type_traits>
#include <variant>

#include "tools/record_text.h"

namespace {

// The seed is fixed, so a failing record is the same on every run.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    return v;
}

// Random bytes also fill the gaps between fields, the unused tails of texts and flags with values
// other than 0 and 1. Encoding has to give all of these back as they came, not in a tidied form.
TEST(RecordsTest, UserRecordComesBackByteForByte) {
    auto bytes = randomBytes(session::userRecordSize, 1);
    auto user = session::decodeUser(bytes.data());
    auto out = session::encodeUser(user);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
}

TEST(RecordsTest, FieldsAtTheirOffsetsLittleEndian) {
    std::vector<std::uint8_t> b(session::userRecordSize, 0);
    // 600 is 0x0258 and is stored low byte first; 38400 below is 0x9600.
    b[368] = 0x58, b[369] = 0x02;            // timeLeft 600
    b[1114] = 0x00, b[1115] = 0x96;          // baudRate 38400
    // Texts start with a length byte, here 3, and the characters follow it.
    b[761] = 3, b[762] = 'A', b[763] = 'N', b[764] = 'S';
    b[0] = 3, b[1] = 'J', b[2] = 'o', b[3] = 'e';
    double up = 1234567.0;
    std::memcpy(&b[235], &up, 8);
    auto u = session::decodeUser(b.data());
    EXPECT_EQ(u.timeLeft, 600);
    EXPECT_EQ(u.baudRate, 38400);
    EXPECT_EQ(u.terminalMode.view(), "ANS");
    EXPECT_EQ(u.callerHandle.view(), "Joe");
    EXPECT_EQ(u.bytesUploaded, 1234567.0);
    u.timeLeft = -5;
    session::toggle(u.captureOn);
    auto out = session::encodeUser(u);
    // -5 is 0xFFFFFFFB, so the low byte is 0xFB and the sign fills the upper bytes up to offset
    // 371.
    EXPECT_EQ(out[368], 0xFB);
    EXPECT_EQ(out[371], 0xFF);
    EXPECT_EQ(out[757], 1) << "true is written as 1";
}

TEST(RecordsTest, ConfigFieldsIncludingTheLastMacro) {
    std::vector<std::uint8_t> b(session::configRecordSize, 0);
    // setField returns an empty string on success and a message otherwise. ASSERT_EQ inside the
    // lambda leaves only the lambda, so the test goes on after a field that failed.
    auto set = [&](const char* name, const char* value) {
        ASSERT_EQ(tools::setField(*tools::findField(session::configFields(), name), value, b.data()), "");
    };
    set("portBaseText", "760");
    set("portIrq", "5");
    set("comPort", "2");
    set("macro20", "last");
    // This is the length byte of macro20, 4 for "last"; the same macro is macro[19] in the decoded
    // record, which counts from 0.
    EXPECT_EQ(b[3567], 4);
    auto c = session::decodeConfig(b.data());
    EXPECT_EQ(c.portBaseText.view(), "760");
    EXPECT_EQ(c.portIrq, 5);
    EXPECT_EQ(c.comPort, 2);
    EXPECT_EQ(c.macro[19].view(), "last");
}

TEST(RecordsTest, FieldTextRoundTripsEveryByte) {
    std::vector<std::uint8_t> b(session::userRecordSize, 0);
    const auto& f = *tools::findField(session::userFields(), "location");
    std::string all;
    // Codes 1 to 170 fill the field completely and take in control characters, quotes, backslashes
    // and codes above 127, which the text form must be able to carry.
    for (int c = 1; c < 171; ++c) all += static_cast<char>(c);
    b[f.offset] = 170;
    std::memcpy(&b[f.offset + 1], all.data(), 170);
    auto text = tools::fieldText(f, b.data());
    // The second record starts zeroed and is compared as a whole, so a byte written outside the
    // field would show as well.
    std::vector<std::uint8_t> c(session::userRecordSize, 0);
    EXPECT_EQ(tools::setField(f, text, c.data()), "");
    EXPECT_EQ(b, c);
    EXPECT_NE(tools::setField(f, std::string(171, 'x'), c.data()), "") << "longer than the field";
}

// Every field the door uses, at the offset the BBS's layout gives it,
// written here as plain numbers rather than taken from the door's own table.
using session::DoorUserRecord;
using session::NodeConfigRecord;

// Numbers are reached through member pointers, which can be read and written. Texts have differing
// types in the records, so they go through a function that returns a std::string and can only
// read.
template <typename Record>
using Member = std::variant<std::uint8_t Record::*, std::int32_t Record::*, double Record::*,
                            std::function<std::string(const Record&)>>;

// The name serves the failure messages only; the offset and the member are what is tested. For a
// text the offset is that of its length byte.
template <typename Record>
struct PinnedField {
    const char* name;
    std::size_t offset;
    Member<Record> member;
};

// A value for each kind, in the bytes it is stored as.
constexpr std::uint8_t byteValue = 0xA5;
// Four different bytes with the top bit set: a wrong byte order, a shifted offset or a lost sign
// each change the value.
constexpr auto int32Value = static_cast<std::int32_t>(0x91223344u);  // stored 44 33 22 91
constexpr double doubleValue = 1234.5;
// The literal is split because a, b and c are hex digits and would otherwise be read as part of
// the \x escape.
const std::string textValue = "\x03" "abc";

// Picks the sample bytes by the kind of member. Int32 and double are matched for the user record
// only; the config table has neither, and such a member would land in the text branch.
std::vector<std::uint8_t> storedBytes(const auto& member) {
    std::vector<std::uint8_t> b;
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::uint8_t DoorUserRecord::*> ||
                          std::is_same_v<M, std::uint8_t NodeConfigRecord::*>) {
                b = {byteValue};
            } else if constexpr (std::is_same_v<M, std::int32_t DoorUserRecord::*>) {
                b = {0x44, 0x33, 0x22, 0x91};
            } else if constexpr (std::is_same_v<M, double DoorUserRecord::*>) {
                b.resize(8);
                std::memcpy(b.data(), &doubleValue, 8);
            } else {
                b.assign(textValue.begin(), textValue.end());
            }
        },
        member);
    return b;
}

// Turns any member into text so that one string comparison serves all kinds. std::to_string
// promotes a byte to int, so 0xA5 becomes "165" and not a character.
template <typename Record>
std::string decodedText(const Record& r, const Member<Record>& member) {
    return std::visit(
        [&](auto m) -> std::string {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::function<std::string(const Record&)>>)
                return m(r);
            else
                return std::to_string(r.*m);
        },
        member);
}

// The counterpart of storedBytes: its branches must pick the same kinds in the same way, or a
// field is compared with another kind's sample. The text is "abc" without its length byte.
std::string expectedText(const auto& member) {
    return std::visit(
        [](auto m) -> std::string {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::uint8_t DoorUserRecord::*> ||
                          std::is_same_v<M, std::uint8_t NodeConfigRecord::*>)
                return std::to_string(byteValue);
            else if constexpr (std::is_same_v<M, std::int32_t DoorUserRecord::*>)
                return std::to_string(int32Value);
            else if constexpr (std::is_same_v<M, double DoorUserRecord::*>)
                return std::to_string(doubleValue);
            else
                return "abc";
        },
        member);
}

using U = DoorUserRecord;
// Neighbouring offsets can be checked against each other: location at 31 has a length byte and 170
// characters, and so ends right where conferenceAccess begins at 202.
const std::vector<PinnedField<U>> userLayout = {
    {"callerHandle", 0, [](const U& u) { return u.callerHandle.str(); }},
    {"location", 31, [](const U& u) { return u.location; }},
    {"conferenceAccess", 202, [](const U& u) { return u.conferenceAccess.str(); }},
    {"ratioValue", 212, &U::ratioValue},
    {"ratioMode", 213, &U::ratioMode},
    {"securityLevel", 214, &U::securityLevel},
    {"callsTotal", 215, &U::callsTotal},
    {"filesUploaded", 227, &U::filesUploaded},
    {"filesDownloaded", 231, &U::filesDownloaded},
    {"bytesUploaded", 235, &U::bytesUploaded},
    {"bytesDownloaded", 243, &U::bytesDownloaded},
    {"bytesDownloadedToday", 251, &U::bytesDownloadedToday},
    {"bytesLeft", 255, &U::bytesLeft},
    {"messagesPosted", 259, &U::messagesPosted},
    {"messagesReceived", 263, &U::messagesReceived},
    {"cpsUp", 267, &U::cpsUp},
    {"cpsDown", 271, &U::cpsDown},
    {"lastCall", 323, [](const U& u) { return u.lastCall; }},
    {"timeLeft", 368, &U::timeLeft},
    {"timeLimit", 372, &U::timeLimit},
    {"timeTotal", 376, &U::timeTotal},
    {"sysopChatted", 737, &U::sysopChatted},
    {"carrierLost", 740, &U::carrierLost},
    {"flagS", 754, &U::flagS},
    {"sysopAvailable", 755, &U::sysopAvailable},
    {"statusLineOn", 756, &U::statusLineOn},
    {"captureOn", 757, &U::captureOn},
    {"flagF", 758, &U::flagF},
    {"chatRequested", 760, &U::chatRequested},
    {"terminalMode", 761, [](const U& u) { return u.terminalMode.str(); }},
    {"localMode", 765, &U::localMode},
    {"baudRate", 1114, &U::baudRate},
    {"recordNode", 1118, &U::recordNode},
};

using C = NodeConfigRecord;
// Built by a lambda that runs once, so that the twenty macros can be added in a loop after the
// single fields.
const std::vector<PinnedField<C>> configLayout = [] {
    std::vector<PinnedField<C>> f = {
        {"doorFilesPath", 174, [](const C& c) { return c.doorFilesPath; }},
        {"capturePath", 723, [](const C& c) { return c.capturePath; }},
        {"portIrq", 845, &C::portIrq},
        {"portVectorText", 846, [](const C& c) { return c.portVectorText.str(); }},
        {"portBaseText", 850, [](const C& c) { return c.portBaseText.str(); }},
        {"comPort", 857, &C::comPort},
        {"statusFg", 1546, &C::statusFg},
        {"statusBg", 1547, &C::statusBg},
        {"statusPageFg", 1548, &C::statusPageFg},
        {"localNoColour", 1553, &C::localNoColour},
    };
    // The macros lie 66 bytes apart: 2313 + 19 * 66 = 3567 for the last.
    const std::size_t macroAt[20] = {2313, 2379, 2445, 2511, 2577, 2643, 2709, 2775, 2841, 2907,
                                     2973, 3039, 3105, 3171, 3237, 3303, 3369, 3435, 3501, 3567};
    static const char* const names[20] = {"macro1",  "macro2",  "macro3",  "macro4",  "macro5",  "macro6",  "macro7",
                                          "macro8",  "macro9",  "macro10", "macro11", "macro12", "macro13", "macro14",
                                          "macro15", "macro16", "macro17", "macro18", "macro19", "macro20"};
    // The index is captured by value, since the functions are called long after the loop variable
    // is gone.
    for (std::size_t i = 0; i < 20; ++i)
        f.push_back({names[i], macroAt[i], [i](const C& c) { return c.macro[i].str(); }});
    return f;
}();

// One field at a time is filled and the rest stays zero, so a member read from a wrong offset
// can't find its sample there.
TEST(RecordLayoutTest, EveryUserFieldIsReadFromItsOffset) {
    for (auto& f : userLayout) {
        std::vector<std::uint8_t> b(session::userRecordSize, 0);
        auto stored = storedBytes(f.member);
        std::copy(stored.begin(), stored.end(), b.begin() + static_cast<std::ptrdiff_t>(f.offset));
        EXPECT_EQ(decodedText(session::decodeUser(b.data()), f.member), expectedText(f.member)) << f.name;
    }
}

// Numbers and flags are stored over the record's bytes when it is written
// back: each at its own offset, and nowhere else.
TEST(RecordLayoutTest, EveryNumberAndFlagIsWrittenAtItsOffset) {
    std::vector<std::uint8_t> zero(session::userRecordSize, 0);
    for (auto& f : userLayout) {
        // A text entry holds only a function that reads, so there is no member to assign through.
        if (std::holds_alternative<std::function<std::string(const U&)>>(f.member)) continue;
        auto u = session::decodeUser(zero.data());
        std::visit(
            [&](auto m) {
                using M = decltype(m);
                // Separate tests without an else: the function kind matches none of them and
                // compiles to nothing, which std::visit needs since it instantiates the lambda for
                // every alternative.
                if constexpr (std::is_same_v<M, std::uint8_t U::*>) u.*m = byteValue;
                if constexpr (std::is_same_v<M, std::int32_t U::*>) u.*m = int32Value;
                if constexpr (std::is_same_v<M, double U::*>) u.*m = doubleValue;
            },
            f.member);
        auto out = session::encodeUser(u);
        auto expected = zero;
        auto stored = storedBytes(f.member);
        std::copy(stored.begin(), stored.end(), expected.begin() + static_cast<std::ptrdiff_t>(f.offset));
        // The whole record is compared, so a value written too wide or into a neighbour fails as
        // surely as one at the wrong offset.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin())) << f.name;
    }
}

// The config record is checked in the reading direction only, with the same samples as the user
// record.
TEST(RecordLayoutTest, EveryConfigFieldIsReadFromItsOffset) {
    for (auto& f : configLayout) {
        std::vector<std::uint8_t> b(session::configRecordSize, 0);
        auto stored = storedBytes(f.member);
        std::copy(stored.begin(), stored.end(), b.begin() + static_cast<std::ptrdiff_t>(f.offset));
        EXPECT_EQ(decodedText(session::decodeConfig(b.data()), f.member), expectedText(f.member)) << f.name;
    }
}

}  // namespace
