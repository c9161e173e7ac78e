// doorrec: the BBS's binary records as readable text and back.
//   doorrec show FILE                       every named field as "name = value"
//   doorrec make user|config TEXT -o FILE [--base FILE]
// FILE for show may also be a BBS's DOOR32.SYS, DOOR.SYS or DORINFO1.DEF:
// then both records the door is given for it are shown.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "door_kit/session/node_files.h"
#include "drop_files/drop_file_formats.h"
#include "drop_files/drop_file_records.h"
#include "pc/file_rewrite.h"
#include "tools/record_text.h"

namespace {

const char* const usageText =
    "usage: doorrec show FILE\n"
    "       doorrec make user|config TEXT -o FILE [--base FILE]\n"
    "       doorrec --help | --version\n"
    "\n"
    "show prints every field of a caller record (KVDOOR.<node>) or a node\n"
    "configuration (CONFIG.<node>) as name = value; for a DOOR32.SYS, DOOR.SYS or\n"
    "DORINFO1.DEF it prints both records the door is given for that file.\n"
    "make writes a record from such text. A caller record needs every field,\n"
    "unless --base names a record that gives the ones the text leaves out.\n";

// Nothing doorrec reads is larger than a node configuration or a drop file.
constexpr std::size_t readLimit = std::max(session::configRecordSize, drop_files::dropFileLimit) + 1;

bool readFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "doorrec: cannot read " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    char buf[4096];
    ssize_t n = 0;
    while (bytes.size() < readLimit && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    if (n < 0) std::cerr << "doorrec: cannot read " << path << ": " << std::strerror(errno) << "\n";
    close(fd);
    return n >= 0;
}

std::string trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

void printFields(const std::vector<session::FieldInfo>& fields, const std::uint8_t* record) {
    for (const auto& f : fields) std::cout << f.name << " = " << tools::fieldText(f, record) << "\n";
}

int showDropFile(const std::string& path, const std::string& text) {
    drop_files::DropFileProblem problem;
    auto caller = drop_files::readDropFile(path, text, problem);
    if (!caller) {
        std::cerr << "doorrec: " << path << ": line " << problem.line << ": " << problem.message << "\n";
        return 1;
    }
    int node = caller->node >= 1 && caller->node <= 255 ? caller->node : 1;
    auto records = drop_files::bridgedRecords(*caller, node, drop_files::lineAsWritten(*caller), "");
    auto name = std::to_string(node);
    std::cout << "# Z:\\" << session::configFileName(name) << ", from " << drop_files::formatName(caller->format) << "\n";
    printFields(session::configFields(), records.config.data());
    std::cout << "# Z:\\" << session::callerRecordName(name) << "\n";
    printFields(session::userFields(), records.user.data());
    return 0;
}

int show(const std::string& path) {
    std::string bytes;
    if (!readFile(path, bytes)) return 1;
    auto format = drop_files::formatByName(path);
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (!format && bytes.size() == session::userRecordSize) {
        printFields(session::userFields(), record);
        return 0;
    }
    if (!format && bytes.size() == session::configRecordSize) {
        printFields(session::configFields(), record);
        return 0;
    }
    if (format || drop_files::dropFileFormat(path, bytes)) return showDropFile(path, bytes);
    std::cerr << "doorrec: " << path << " is " << bytes.size() << " bytes: neither a caller record ("
              << session::userRecordSize << ") nor a node configuration (" << session::configRecordSize
              << ") nor a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF\n";
    return 1;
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
        std::string b;
        if (!readFile(base, b)) return 1;
        if (b.size() != rec.size()) {
            std::cerr << "doorrec: base file " << base << " is not a " << rec.size() << "-byte record\n";
            return 1;
        }
        rec.assign(b.begin(), b.end());
    }
    std::string text;
    if (!readFile(textPath, text)) return 1;
    std::istringstream in(text);
    std::vector<bool> given(fields.size(), false);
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
        if (field) given[static_cast<std::size_t>(field - fields.data())] = true;
        if (!err.empty()) {
            if (field) err = "field '" + name + "' " + err;
            std::cerr << textPath << ":" << number << ": " << err << "\n";
            ++errors;
        }
    }
    if (errors) return 1;
    // A caller record from scratch has no sensible zero for its time left
    // and the rest: every field is the text's to give.
    if (user && base.empty()) {
        std::string missing;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!given[i]) missing += std::string(missing.empty() ? "" : ", ") + fields[i].name;
        if (!missing.empty()) {
            std::cerr << "doorrec: " << textPath << " leaves out " << missing
                      << ": give them, or --base FILE for a record that holds them\n";
            return 1;
        }
    }
    auto r = pc::replaceHostFile(outPath, rec.data(), rec.size());
    if (r.error) {
        std::cerr << "doorrec: cannot write " << outPath << ": " << std::strerror(r.error) << "\n";
        return 1;
    }
    return 0;
}

int usage() {
    std::cerr << usageText;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
        std::cout << usageText;
        return 0;
    }
    if (a.size() == 1 && a[0] == "--version") {
        std::cout << "doorrec " << DOOR_VERSION << "\n";
        return 0;
    }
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
