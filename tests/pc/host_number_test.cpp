// The host side's one way of reading a decimal number: a sign and digits,
// however many, within the caller's bounds, and nothing thrown.
#include <gtest/gtest.h>

#include <climits>

#include "pc/host_number.h"

namespace {

using pc::decimalIn;
using pc::leadingDecimal;

// A result comes back only when the whole text is the number: a space on either side, a trailing
// letter, a second sign or a sign without digits gives nullopt.
TEST(HostNumberTest, AWholeTextWithinItsBounds) {
    struct Case {
        const char* text;
        long long lo, hi;
        std::optional<long long> value;
    };
    // Both bounds are inclusive: within 0 to 10, "10" passes and "11" is refused. Leading zeros
    // stay decimal, so "007" is 7. The last cases sit on the edges of long long and one past them,
    // where an overflow has to end as nullopt and not as a wrapped value.
    for (auto c : {Case{"0", 0, 10, 0}, Case{"10", 0, 10, 10}, Case{"11", 0, 10, std::nullopt},
                   Case{"-1", 0, 10, std::nullopt}, Case{"-5", -10, 10, -5}, Case{"+7", 0, 10, 7},
                   Case{"007", 0, 10, 7}, Case{"", 0, 10, std::nullopt}, Case{"-", -10, 10, std::nullopt},
                   Case{"+", 0, 10, std::nullopt}, Case{" 5", 0, 10, std::nullopt}, Case{"5 ", 0, 10, std::nullopt},
                   Case{"5x", 0, 10, std::nullopt}, Case{"0x10", 0, 100, std::nullopt},
                   Case{"--5", -10, 10, std::nullopt}, Case{"99999999999", 1, 10, std::nullopt},
                   Case{"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},
                   Case{"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
                   Case{"9223372036854775808", LLONG_MIN, LLONG_MAX, std::nullopt},
                   Case{"-9223372036854775809", LLONG_MIN, LLONG_MAX, std::nullopt},
                   Case{"99999999999999999999999999999999999999", LLONG_MIN, LLONG_MAX, std::nullopt}}) {
        EXPECT_EQ(decimalIn(c.text, c.lo, c.hi), c.value) << '"' << c.text << '"';
    }
}

TEST(HostNumberTest, ALeadingNumberSaysWhereItStops) {
    auto n = leadingDecimal("38400 BAUD,N,8,1", 0, LLONG_MAX);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->value, 38400);
    // The length counts characters taken, not digits, so the sign of "-12abc" makes it 3 there.
    EXPECT_EQ(n->length, 5u);
    auto negative = leadingDecimal("-12abc", LLONG_MIN, LLONG_MAX);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->value, -12);
    EXPECT_EQ(negative->length, 3u);
    EXPECT_FALSE(leadingDecimal("BAUD 38400", 0, LLONG_MAX)) << "a number first";
    // These 24 digits exceed LLONG_MAX; the result is empty, not the part that would fit.
    EXPECT_FALSE(leadingDecimal("123456789012345678901234 BAUD", 0, LLONG_MAX)) << "too long to be one";
}

}  // namespace
