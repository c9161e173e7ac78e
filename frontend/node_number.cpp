#include "frontend/node_number.h"

namespace frontend {

int commandLineNode(const std::vector<std::string>& dosArgs) {
    if (dosArgs.size() < 2) return 0;
    auto t = dosArgs[1].substr(0, 80);
    std::size_t i = t.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= t.size()) return 0;
    long long v = 0;
    for (; i < t.size(); ++i) {
        char c = static_cast<char>(t[i] | 0x20);
        int d = t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return 0;
        v = v * base + d;
        if (v > 255) return 0;
    }
    return negative || v < 1 ? 0 : static_cast<int>(v);
}

}  // namespace frontend
