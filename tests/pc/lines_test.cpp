#include <gtest/gtest.h>

#include "pc/lines/charset_filter.h"
#include "pc/lines/line_setting.h"
#include "pc/lines/telnet_filter.h"

namespace {

using namespace std::string_literals;
using pc::LineKind;
using pc::TelnetFilter;

TEST(LineSettingTest, KindsAndOptions) {
    std::string error;
    auto s = pc::parseLineSetting("tcp-listen:2323", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, LineKind::tcpListen);
    EXPECT_EQ(s->host, "127.0.0.1");
    EXPECT_EQ(s->port, 2323);
    s = pc::parseLineSetting("tcp:bbs.example:23,telnet,uart=8250B,charset=utf8", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, LineKind::tcpConnect);
    EXPECT_EQ(s->host, "bbs.example");
    EXPECT_TRUE(s->telnet && s->utf8);
    EXPECT_EQ(s->uart, pc::UartKind::u8250B);
    s = pc::parseLineSetting("tcp-listen:[::1]:23", error);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->host, "::1");
    s = pc::parseLineSetting("pty:/tmp/node1", error);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->path, "/tmp/node1");
    EXPECT_EQ(pc::parseLineSetting("fd:3", error)->fd, 3);
    EXPECT_EQ(pc::parseLineSetting("serial:/dev/ttyUSB0,uart=16450", error)->uart, pc::UartKind::u16450);
}

TEST(LineSettingTest, MalformedValuesSayWhatIsWrong) {
    for (auto [text, says] : {std::pair{"tcp:23", "HOST:PORT"}, {"tcp-listen:0", "port number"}, {"modem", "unknown line kind"},
                              {"fd:", "descriptor"}, {"stdio:x", "no arguments"}, {"serial", "device"},
                              {"stdio,telnet", "telnet is for"}, {"fd:3,uart=Z80", "unknown UART"}, {"fd:3,fast", "unknown option"}}) {
        std::string error;
        EXPECT_FALSE(pc::parseLineSetting(text, error)) << text;
        EXPECT_NE(error.find(says), std::string::npos) << text << ": " << error;
    }
}

std::u16string feed(TelnetFilter& t, const std::string& bytes, std::size_t chunk) {
    std::u16string data;
    for (std::size_t i = 0; i < bytes.size(); i += chunk) t.receive(bytes.data() + i, std::min(chunk, bytes.size() - i), data);
    return data;
}

TEST(TelnetFilterTest, OpensWithItsOffers) {
    TelnetFilter t;
    EXPECT_EQ(t.takeOutput(), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
}

TEST(TelnetFilterTest, StripsNegotiationsInEverySplit) {
    const std::string input =
        "a\xff\xfd\x01"                 // DO ECHO
        "b\xff\xfb\x18"                 // WILL TTYPE
        "c\xff\xfa\x18\x00VT100\xff\xf0"  // SB TTYPE IS VT100 SE
        "d\xff\xff"                     // IAC IAC: one 0xFF
        "e\xff\xf1"                     // NOP takes no option
        "f\r\x00g\r\nh\r"               // Enter as CR NUL, CR LF, bare CR
        "\xff\xfa\x1f\x00\x50\xff\xff\x19\xff\xf0i"s;  // NAWS with an escaped IAC inside
    const std::u16string expected = u"abcd\u00ffef\rg\rh\ri";
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 7u, 64u}) {
        TelnetFilter t;
        t.takeOutput();
        EXPECT_EQ(feed(t, input, chunk), expected) << "in pieces of " << chunk;
        EXPECT_FALSE(t.failed());
    }
}

TEST(TelnetFilterTest, BreakArrivesAsAReceivedBreak) {
    TelnetFilter t;
    EXPECT_EQ(feed(t, "x\xff\xf3y", 1), (std::u16string{u'x', pc::receivedBreak, u'y'}));
}

TEST(TelnetFilterTest, OutputDoublesIacAndSendsCrAsCrNulUntilBinary) {
    TelnetFilter t;
    t.takeOutput();
    t.send(0xFF);
    t.send('\r');
    EXPECT_EQ(t.takeOutput(), std::string("\xff\xff\r\x00", 4));
    feed(t, "\xff\xfd\x00"s, 64);  // DO BINARY
    t.takeOutput();
    t.send('\r');
    EXPECT_EQ(t.takeOutput(), "\r");
}

TEST(TelnetFilterTest, RefusesCompression) {
    TelnetFilter t;
    t.takeOutput();
    feed(t, "\xff\xfb\x56", 64);  // WILL COMPRESS2
    EXPECT_EQ(t.takeOutput(), "\xff\xfe\x56") << "DONT";
}

TEST(CharsetTest, Cp437LeavesAsUtf8AndComesBack) {
    std::string out;
    for (int b : {0x41, 0x1B, 0xFE, 0xC9, 0x82}) pc::cp437ToUtf8(static_cast<std::uint8_t>(b), out);
    EXPECT_EQ(out, "A\x1b\xe2\x96\xa0\xe2\x95\x94\xc3\xa9");
    pc::Utf8Decoder d;
    std::string back;
    for (unsigned char c : out) {
        int b = d.feed(c);
        if (b >= 0) back += static_cast<char>(b);
    }
    EXPECT_EQ(back, "A\x1b\xfe\xc9\x82");
    std::string noise;
    for (unsigned char c : std::string("\xe2\x82\xac" "\xe2\x96" "z" "\xff")) {
        int b = d.feed(c);
        if (b >= 0) noise += static_cast<char>(b);
    }
    EXPECT_EQ(noise, "?z?") << "a euro sign has no byte, a cut sequence is dropped";
}

}  // namespace
