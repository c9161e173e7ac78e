// Decimal numbers in the host side's texts (options, settings, drop files,
// record texts, what a page sends): an optional sign and digits, as many as
// the text holds, read without overflow and kept within the caller's bounds.
// Anything else is no number; nothing is thrown.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace pc {

// The number the whole of `text` is, when it lies in [lo, hi].
std::optional<long long> decimalIn(std::string_view text, long long lo, long long hi);

struct LeadingDecimal {
    long long value;
    std::size_t length;  // the characters it takes, sign included
};
// The number at the front of `text` (more may follow it, as "38400 BAUD"),
// when there is one and it lies in [lo, hi].
std::optional<LeadingDecimal> leadingDecimal(std::string_view text, long long lo, long long hi);

}  // namespace pc
