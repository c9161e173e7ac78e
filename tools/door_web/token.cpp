#include "tools/door_web/token.h"

#include <sys/random.h>

#include <cstdint>

namespace door_web {

std::optional<std::string> makeToken() {
    std::uint8_t bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (auto b : bytes) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

bool sameToken(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    volatile std::uint8_t differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ = static_cast<std::uint8_t>(differ | (static_cast<std::uint8_t>(given[i]) ^ static_cast<std::uint8_t>(token[i])));
    return differ == 0;
}

Target splitTarget(std::string_view target) {
    target = target.substr(0, target.find('?'));
    Target t;
    if (target.empty() || target[0] != '/') return t;
    target.remove_prefix(1);
    auto slash = target.find('/');
    t.token = target.substr(0, slash);
    if (slash != std::string_view::npos) {
        t.slashAfterToken = true;
        t.rest = target.substr(slash + 1);
    }
    return t;
}

}  // namespace door_web
