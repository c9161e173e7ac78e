#include "tools/record_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host_number.h"

namespace tools {
namespace {

using session::FieldInfo;
using session::FieldKind;

std::string encodeText(const std::uint8_t* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = p[i];
        if (c < 0x20 || c > 0x7E || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool decodeText(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        char hex[3] = {s[i + 1], s[i + 2], 0};
        char* end = nullptr;
        auto v = std::strtoul(hex, &end, 16);
        if (end != hex + 2) return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

bool parseInteger(const std::string& v, long long lo, long long hi, long long& out) {
    auto n = pc::decimalIn(v, lo, hi);
    if (n) out = *n;
    return n.has_value();
}

}  // namespace

std::string fieldText(const FieldInfo& f, const std::uint8_t* rec) {
    const auto* p = rec + f.offset;
    switch (f.kind) {
    case FieldKind::byte:
    case FieldKind::boolean: return std::to_string(p[0]);
    case FieldKind::int32: return std::to_string(session::int32At(p));
    case FieldKind::float64: {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", session::doubleAt(p));
        return text;
    }
    case FieldKind::text: return encodeText(p + 1, p[0]);
    }
    return {};
}

std::string setField(const FieldInfo& f, const std::string& v, std::uint8_t* rec) {
    auto* p = rec + f.offset;
    long long n = 0;
    switch (f.kind) {
    case FieldKind::byte:
        if (!parseInteger(v, 0, 255, n)) return "expects a number 0..255";
        p[0] = static_cast<std::uint8_t>(n);
        return {};
    case FieldKind::boolean:
        if (v == "true" || v == "yes") p[0] = 1;
        else if (v == "false" || v == "no") p[0] = 0;
        else if (parseInteger(v, 0, 255, n)) p[0] = static_cast<std::uint8_t>(n);
        else return "expects 0 or 1";
        return {};
    case FieldKind::int32:
        if (!parseInteger(v, -2147483648LL, 2147483647LL, n)) return "expects a 32-bit signed number";
        session::putInt32(p, static_cast<std::int32_t>(n));
        return {};
    case FieldKind::float64: {
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != 0) return "expects a number";
        session::putDouble(p, d);
        return {};
    }
    case FieldKind::text: {
        std::string text;
        if (!decodeText(v, text)) return "has a bad %XX escape";
        if (text.size() > f.capacity) return "holds at most " + std::to_string(f.capacity) + " characters";
        p[0] = static_cast<std::uint8_t>(text.size());
        std::memcpy(p + 1, text.data(), text.size());
        return {};
    }
    }
    return "cannot be set";
}

}  // namespace tools
