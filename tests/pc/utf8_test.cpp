#include "pc/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, OneCodePointAndItsLength) {
    struct Case {
        const char* text;
        char32_t code;
        std::size_t length;  // 0: not UTF-8
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9x", U'\u00E9', 2},
        {"\xE2\x96\xA0", U'\u25A0', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\x80", 0, 0},              // overlong
        {"\xC1\xBF", 0, 0},              // overlong
        {"\xE0\x9F\xBF", 0, 0},          // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},          // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},      // no such lead
        {"\x80", 0, 0},                  // a continuation alone
        {"\xE2\x96", 0, 0},              // cut short at the end
        {"\xE2\x41\x41", 0, 0},          // cut short by another character
    };
    for (const auto& c : cases) {
        auto got = pc::decodeUtf8(c.text);
        if (c.length == 0) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(got->code, c.code) << c.text;
            EXPECT_EQ(got->length, c.length) << c.text;
        }
    }
}

TEST(Utf8, AppendedAsItIsRead) {
    for (char32_t code : {U'A', U'\u00E9', U'\u25A0', U'\U0001F600'}) {
        std::string text;
        pc::appendUtf8(text, code);
        auto back = pc::decodeUtf8(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->code, code);
        EXPECT_EQ(back->length, text.size());
    }
}

}  // namespace
