// doorrec: the host's binary records as readable text and back.
//   doorrec show FILE                       every named field as "name = value"
//   doorrec make user|config TEXT -o FILE [--base FILE]
// In texts a byte outside printable ASCII, and "%" itself, is written %XX.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "door_kit/session/records.h"

namespace {

using session::FieldInfo;
using session::FieldKind;

std::vector<std::uint8_t> readFile(const std::string& path, bool& ok) {
    std::ifstream f(path, std::ios::binary);
    ok = static_cast<bool>(f);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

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

std::int32_t int32At(const std::uint8_t* b) {
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

std::string showValue(const FieldInfo& f, const std::uint8_t* rec) {
    const auto* p = rec + f.offset;
    switch (f.kind) {
    case FieldKind::byte:
    case FieldKind::boolean: return std::to_string(p[0]);
    case FieldKind::int32: return std::to_string(int32At(p));
    case FieldKind::float64: {
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
        double d;
        std::memcpy(&d, &bits, 8);
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", d);
        return text;
    }
    case FieldKind::text: return encodeText(p + 1, p[0]);
    }
    return {};
}

int show(const std::string& path) {
    bool ok;
    auto bytes = readFile(path, ok);
    if (!ok) {
        std::cerr << "doorrec: cannot read " << path << "\n";
        return 1;
    }
    const std::vector<FieldInfo>* fields = nullptr;
    if (bytes.size() == session::userRecordSize)
        fields = &session::userFields();
    else if (bytes.size() == session::configRecordSize)
        fields = &session::configFields();
    else {
        std::cerr << "doorrec: " << path << " is " << bytes.size() << " bytes: neither a caller record ("
                  << session::userRecordSize << ") nor a node configuration (" << session::configRecordSize << ")\n";
        return 1;
    }
    for (const auto& f : *fields) std::cout << f.name << " = " << showValue(f, bytes.data()) << "\n";
    return 0;
}

std::string trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool parseInteger(const std::string& v, long long lo, long long hi, long long& out) {
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(v.c_str(), &end, 10);
    return !v.empty() && *end == 0 && errno == 0 && out >= lo && out <= hi;
}

// An error message, or empty when the value was stored.
std::string setValue(const FieldInfo& f, const std::string& v, std::uint8_t* rec) {
    auto* p = rec + f.offset;
    long long n = 0;
    switch (f.kind) {
    case FieldKind::byte:
        if (!parseInteger(v, 0, 255, n)) return "expects a number 0..255";
        p[0] = static_cast<std::uint8_t>(n);
        return {};
    case FieldKind::boolean:
        if (v == "1" || v == "true" || v == "yes") p[0] = 1;
        else if (v == "0" || v == "false" || v == "no") p[0] = 0;
        else if (parseInteger(v, 0, 255, n)) p[0] = static_cast<std::uint8_t>(n);
        else return "expects 0 or 1";
        return {};
    case FieldKind::int32:
        if (!parseInteger(v, -2147483648LL, 2147483647LL, n)) return "expects a 32-bit signed number";
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n) >> (8 * i));
        return {};
    case FieldKind::float64: {
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != 0) return "expects a number";
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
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

int make(const std::string& kind, const std::string& textPath, const std::string& outPath, const std::string& base) {
    bool user = kind == "user";
    if (!user && kind != "config") {
        std::cerr << "doorrec: make takes user or config, not " << kind << "\n";
        return 2;
    }
    const auto& fields = user ? session::userFields() : session::configFields();
    std::vector<std::uint8_t> rec(user ? session::userRecordSize : session::configRecordSize, 0);
    if (!base.empty()) {
        bool ok;
        auto b = readFile(base, ok);
        if (!ok || b.size() != rec.size()) {
            std::cerr << "doorrec: base file " << base << " is not a " << rec.size() << "-byte record\n";
            return 1;
        }
        rec = b;
    }
    std::ifstream in(textPath);
    if (!in) {
        std::cerr << "doorrec: cannot read " << textPath << "\n";
        return 1;
    }
    std::string line;
    int number = 0, errors = 0;
    while (std::getline(in, line)) {
        ++number;
        auto t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            std::cerr << textPath << ":" << number << ": expected name = value\n";
            ++errors;
            continue;
        }
        auto name = trim(t.substr(0, eq));
        auto value = trim(t.substr(eq + 1));
        const FieldInfo* field = nullptr;
        for (const auto& f : fields)
            if (name == f.name) field = &f;
        if (!field) {
            std::cerr << textPath << ":" << number << ": no field named '" << name << "'\n";
            ++errors;
            continue;
        }
        if (auto err = setValue(*field, value, rec.data()); !err.empty()) {
            std::cerr << textPath << ":" << number << ": field '" << name << "' " << err << "\n";
            ++errors;
        }
    }
    if (errors) return 1;
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
    if (!out.flush()) {
        std::cerr << "doorrec: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

int usage() {
    std::cerr << "usage: doorrec show FILE\n       doorrec make user|config TEXT -o FILE [--base FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "show") return show(a[1]);
    if (a.size() >= 3 && a[0] == "make") {
        std::string out, base;
        for (std::size_t i = 3; i < a.size(); ++i) {
            if (a[i] == "-o" && i + 1 < a.size()) out = a[++i];
            else if (a[i] == "--base" && i + 1 < a.size()) base = a[++i];
            else return usage();
        }
        if (out.empty()) return usage();
        return make(a[1], a[2], out, base);
    }
    return usage();
}
