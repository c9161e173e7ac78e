// doorrec: the host's binary records as readable text and back.
//   doorrec show FILE                       every named field as "name = value"
//   doorrec make user|config TEXT -o FILE [--base FILE]
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/record_text.h"

namespace {

std::vector<std::uint8_t> readFile(const std::string& path, bool& ok) {
    std::ifstream f(path, std::ios::binary);
    ok = static_cast<bool>(f);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

int show(const std::string& path) {
    bool ok;
    auto bytes = readFile(path, ok);
    if (!ok) {
        std::cerr << "doorrec: cannot read " << path << "\n";
        return 1;
    }
    const std::vector<session::FieldInfo>* fields = nullptr;
    if (bytes.size() == session::userRecordSize)
        fields = &session::userFields();
    else if (bytes.size() == session::configRecordSize)
        fields = &session::configFields();
    else {
        std::cerr << "doorrec: " << path << " is " << bytes.size() << " bytes: neither a caller record ("
                  << session::userRecordSize << ") nor a node configuration (" << session::configRecordSize << ")\n";
        return 1;
    }
    for (const auto& f : *fields) std::cout << f.name << " = " << tools::fieldText(f, bytes.data()) << "\n";
    return 0;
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
        auto name = trim(t.substr(0, eq));
        const auto* field = eq == std::string::npos ? nullptr : tools::findField(fields, name);
        std::string err = eq == std::string::npos ? "expected name = value"
                          : !field                ? "no field named '" + name + "'"
                                                  : tools::setField(*field, trim(t.substr(eq + 1)), rec.data());
        if (!err.empty()) {
            if (field) err = "field '" + name + "' " + err;
            std::cerr << textPath << ":" << number << ": " << err << "\n";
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
