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
    EXPECT_TRUE(pc::parseLineSetting("stdio,telnet", error)->telnet) << "inetd and socket activation";
    EXPECT_EQ(pc::parseLineSetting("serial:/dev/ttyUSB0,uart=16450", error)->uart, pc::UartKind::u16450);
}

// Telnet on a socket the BBS handed over is the BBS's conversation; on a
// connection nobody has spoken on yet (the door's own, or one inetd hands
// over on stdio) the door agrees the options.
TEST(LineSettingTest, WhoAgreesTheTelnetOptions) {
    for (auto [text, agreed] : {std::pair{"fd:3,telnet", true}, {"fd:3,telnet=negotiate", false},
                                {"stdio,telnet", false}, {"stdio,telnet=agreed", true},
                                {"tcp:bbs.example:23,telnet", false}, {"tcp-listen:2323,telnet=negotiate", false}}) {
        std::string error;
        auto s = pc::parseLineSetting(text, error);
        ASSERT_TRUE(s) << text << ": " << error;
        EXPECT_TRUE(s->telnet) << text;
        EXPECT_EQ(s->telnetAgreed, agreed) << text;
    }
}

TEST(LineSettingTest, MalformedValuesSayWhatIsWrong) {
    for (auto [text, says] : {std::pair{"tcp:23", "HOST:PORT"}, {"tcp-listen:0", "port number"}, {"modem", "unknown line kind"},
                              {"fd:", "descriptor"}, {"stdio:x", "no arguments"}, {"serial", "device"},
                              {"pty,telnet", "telnet is for"}, {"serial:/dev/ttyS0,telnet", "telnet is for"}, {"fd:3,uart=Z80", "unknown UART"}, {"fd:3,fast", "unknown option"},
                              {"tcp-listen:2323,telnet=agreed", "telnet=agreed is for"}, {"fd:3,telnet=yes", "unknown option"}}) {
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
    EXPECT_TRUE(t.hasOutput());
    EXPECT_EQ(t.takeOutput(), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
    EXPECT_FALSE(t.hasOutput());
}

// On the BBS's connection the options stand as the BBS and the caller
// agreed them: the door offers nothing, answers nothing, still takes every
// command out of the keys, and sends what is right with binary on or off.
TEST(TelnetFilterTest, OnTheHostsConnectionItTakesNoPartInTheNegotiation) {
    TelnetFilter t(false);
    EXPECT_FALSE(t.hasOutput()) << "no offers";
    const std::string input =
        "a\xff\xfd\x01"                  // DO ECHO
        "b\xff\xfb\x1f"                  // WILL NAWS
        "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"  // its window size
        "c\xff\xfe\x03\xff\xfc\x00"       // DONT SGA, WONT BINARY
        "d\xff\xfd\x56\xff\xff\r\x00"s;   // DO COMPRESS2, IAC IAC, Enter
    EXPECT_EQ(feed(t, input, 1), u"abcd\u00ff\r");
    EXPECT_FALSE(t.hasOutput()) << "no answers";
    std::string out;
    for (unsigned char ch : "A\r\nB\rC\xff"s) t.send(ch, out);
    t.flushCr(out);
    EXPECT_EQ(out, "A\r\nB\r\0C\xff\xff"s);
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
    }
}

TEST(TelnetFilterTest, BreakArrivesAsAReceivedBreak) {
    TelnetFilter t;
    EXPECT_EQ(feed(t, "x\xff\xf3y", 1), (std::u16string{u'x', pc::receivedBreak, u'y'}));
}

// Without binary a CR LF goes out as it is and only a CR before anything
// else becomes CR NUL; with binary every byte but 0xFF goes out as it is.
TEST(TelnetFilterTest, LineEndsAndIacOnOutput) {
    struct Case {
        bool binary;
        std::string sent, wire;
        bool crLeft;
    };
    const Case cases[] = {
        {false, "A\r\nB", "A\r\nB", false},
        {false, "A\rB\r\r\n", "A\r\0B\r\0\r\n"s, false},
        {false, "\xff\r", "\xff\xff", true},
        {true, "A\r\nB\rC\xff", "A\r\nB\rC\xff\xff", false},
    };
    for (auto& c : cases) {
        TelnetFilter t;
        if (c.binary) feed(t, "\xff\xfd\x00"s, 64);  // DO BINARY, our own offer
        std::string out;
        for (unsigned char ch : c.sent) t.send(ch, out);
        EXPECT_EQ(out, c.wire) << testing::PrintToString(c.sent);
        EXPECT_EQ(t.holdingCr(), c.crLeft) << testing::PrintToString(c.sent);
        t.flushCr(out);
        if (c.crLeft) {
            EXPECT_EQ(out, c.wire + "\r\0"s) << "a CR that nothing follows goes out as CR NUL";
        }
    }
}

// What the caller sends after the opening offers: what the door gets as
// keys and what goes back on the wire.
struct TelnetCase {
    const char* name;
    std::string in;
    std::u16string keys;
    std::string answer;
};

TEST(TelnetFilterTest, CallersRequestsAndWhatFollowsThem) {
    const TelnetCase cases[] = {
        {"WillCompressIsRefused", "\xff\xfb\x56"s, u"", "\xff\xfe\x56"s},  // WILL COMPRESS2: DONT
        // The door echoes: both sides echoing would double every key.
        {"WillEchoIsRefused", "\xff\xfb\x01"s, u"", "\xff\xfe\x01"s},  // WILL ECHO: DONT ECHO
        {"WillSgaIsAgreed", "\xff\xfb\x03"s, u"", "\xff\xfd\x03"s},
        // A subnegotiation's end leaves the next IAC a command of its own.
        {"NopAfterASubnegotiation", "\xff\xfa\x18\x00VT100\xff\xf0\xff\xf1" "a"s, u"a", ""},
        {"WillAfterASubnegotiation", "\xff\xfa\x18\x00VT100\xff\xf0\xff\xfb\x03"s, u"", "\xff\xfd\x03"s},
        {"BreakAfterASubnegotiation", "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xf3z"s,
         std::u16string{pc::receivedBreak, u'z'}, ""},
        // A command inside a subnegotiation ends it, and counts.
        {"NopInsideASubnegotiation", "\xff\xfa\x18\xff\xf1" "a"s, u"a", ""},
        {"WillInsideASubnegotiation", "\xff\xfa\x18\x00VT\xff\xfb\x03" "b"s, u"b", "\xff\xfd\x03"s},
        {"BreakInsideASubnegotiation", "\xff\xfa\x1f\x00\xff\xf3z"s, std::u16string{pc::receivedBreak, u'z'}, ""},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {1u, 64u}) {
            TelnetFilter t;
            t.takeOutput();
            EXPECT_EQ(feed(t, c.in, chunk), c.keys) << c.name << " in pieces of " << chunk;
            EXPECT_EQ(t.takeOutput(), c.answer) << c.name << " in pieces of " << chunk;
        }
    }
}

// A caller that starts a subnegotiation nobody agreed to (compression,
// terminal type, window size, ...) changes nothing in what follows it.
TEST(TelnetFilterTest, SubnegotiationsForOptionsNotAgreedChangeNothing) {
    // zlib's header and a deflated "hi": plain bytes when compression is off.
    const std::string deflated = "\x78\x9c\xcb\xc8\x04\x00\x01\x3b\x00\xd2"s;
    for (int option : {0x56, 0x55, 0x18, 0x1f, 0x27, 0x45, 0x5d, 0x00, 0x01}) {
        TelnetFilter t;
        t.takeOutput();
        std::string input = "a\xff\xfa"s + static_cast<char>(option) + "\x01x\xff\xf0" + deflated;
        std::u16string expected = u"a";
        for (unsigned char c : deflated) expected.push_back(c);
        EXPECT_EQ(feed(t, input, 3), expected) << "option " << option;
        EXPECT_EQ(t.takeOutput(), "") << "option " << option;
    }
}

TEST(TelnetFilterTest, ASubnegotiationPastItsLimitIsDroppedAndDataFollows) {
    TelnetFilter t;
    t.takeOutput();
    // 2048 bytes of a subnegotiation (its option and what follows) are
    // dropped whole; the 2049th is data again.
    EXPECT_EQ(feed(t, "\xff\xfa\x18"s + std::string(2047, 'z') + "\xff\xf0k", 100), u"k");
    EXPECT_EQ(feed(t, "\xff\xfa\x18"s + std::string(5000, 'z') + "keys", 100),
              std::u16string(5000 - 2047, u'z') + u"keys");
    EXPECT_EQ(feed(t, "\xff\xfa\x18"s + std::string(2046, 'z') + "\xff\xff\xff\xffk", 100), u"\u00ffk")
        << "an escaped 0xFF counts";
}

TEST(TelnetFilterTest, RepeatedRequestsGetOneAnswer) {
    TelnetFilter t;
    t.takeOutput();
    std::string storm;
    for (int i = 0; i < 100000; ++i) storm += "\xff\xfd\x05\xff\xfb\x05"s;  // DO STATUS, WILL STATUS
    std::u16string data;
    EXPECT_EQ(t.receive(storm.data(), storm.size(), data), storm.size());
    EXPECT_EQ(t.takeOutput(), "\xff\xfc\x05\xff\xfe\x05") << "WONT once, DONT once";
}

TEST(TelnetFilterTest, RepliesTheCallerDoesNotTakeStopItsInput) {
    TelnetFilter t;
    t.takeOutput();
    std::string storm;
    for (int i = 0; i < 100000; ++i) storm += "\xff\xfd\x01\xff\xfe\x01"s;  // DO ECHO, DONT ECHO
    std::u16string data;
    auto taken = t.receive(storm.data(), storm.size(), data);
    EXPECT_LT(taken, storm.size());
    auto replies = t.takeOutput();
    EXPECT_LE(replies.size(), TelnetFilter::replyLimit);
    EXPECT_GE(replies.size(), TelnetFilter::replyLimit - 3);
    EXPECT_EQ(replies.substr(0, 6), "\xff\xfc\x01\xff\xfb\x01") << "each change is answered in turn";
    EXPECT_GT(t.receive(storm.data() + taken, storm.size() - taken, data), 0u) << "taking the replies lets it go on";
    EXPECT_TRUE(data.empty());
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
