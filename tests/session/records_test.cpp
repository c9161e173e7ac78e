#include "door_kit/session/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tools/record_text.h"

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    return v;
}

TEST(RecordsTest, UserRecordComesBackByteForByte) {
    auto bytes = randomBytes(session::userRecordSize, 1);
    auto user = session::decodeUser(bytes.data());
    auto out = session::encodeUser(user);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
}

TEST(RecordsTest, FieldsAtTheirOffsetsLittleEndian) {
    std::vector<std::uint8_t> b(session::userRecordSize, 0);
    b[368] = 0x58, b[369] = 0x02;            // timeLeft 600
    b[1114] = 0x00, b[1115] = 0x96;          // baudRate 38400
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
    EXPECT_EQ(out[368], 0xFB);
    EXPECT_EQ(out[371], 0xFF);
    EXPECT_EQ(out[757], 1) << "true is written as 1";
}

TEST(RecordsTest, ConfigFieldsIncludingTheLastMacro) {
    std::vector<std::uint8_t> b(session::configRecordSize, 0);
    auto set = [&](const char* name, const char* value) {
        ASSERT_EQ(tools::setField(*tools::findField(session::configFields(), name), value, b.data()), "");
    };
    set("portBaseText", "760");
    set("portIrq", "5");
    set("comPort", "2");
    set("macro20", "last");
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
    for (int c = 1; c < 171; ++c) all += static_cast<char>(c);
    b[f.offset] = 170;
    std::memcpy(&b[f.offset + 1], all.data(), 170);
    auto text = tools::fieldText(f, b.data());
    std::vector<std::uint8_t> c(session::userRecordSize, 0);
    EXPECT_EQ(tools::setField(f, text, c.data()), "");
    EXPECT_EQ(b, c);
    EXPECT_NE(tools::setField(f, std::string(171, 'x'), c.data()), "") << "longer than the field";
}

}  // namespace
