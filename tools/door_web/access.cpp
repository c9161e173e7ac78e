/*
 * Keeps one entry token and a bounded queue of sessions, and searches requests for either. The
 * token set by newToken is exchanged in enter for a session, which knows then recognises.
 * showsWayIn reads raw request bytes and asks only admits and knows, so it spends nothing; the
 * token is used up in enter alone.
 */
#include "tools/door_web/access.h"

#include "tools/door_web/token.h"

namespace door_web {

std::optional<std::string> Access::newToken(Clock::time_point now) {
    auto t = makeToken();
    // A failed makeToken returns before any field changes, so the earlier token stays as it was.
    if (!t) return std::nullopt;
    token_ = *t;
    until_ = now + tokenLifetime;
    used_ = false;
    return t;
}

bool Access::admits(std::string_view token, Clock::time_point now) const {
    return !used_ && now < until_ && sameToken(token, token_);
}

std::optional<std::string> Access::enter(std::string_view token, Clock::time_point now) {
    if (!admits(token, now)) return std::nullopt;
    auto session = makeToken();
    if (!session) return std::nullopt;
    // Spent only once a session value exists: if makeToken fails above, the same token can be
    // tried again until it expires.
    used_ = true;
    if (sessions_.size() >= maxSessions) sessions_.pop_front();
    sessions_.push_back(*session);
    return session;
}

bool Access::knows(std::string_view session) const {
    // Every one compared, so that the time says nothing of which matched.
    bool found = false;
    // sameToken stands left of the ||, since the other order would skip the comparison after a
    // match.
    for (auto& s : sessions_) found = sameToken(session, s) || found;
    return found;
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
        auto first = pair.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        pair.remove_prefix(first);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            auto value = pair.substr(name.size() + 1);
            // For a value of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so
            // the result is empty.
            return value.substr(0, value.find_last_not_of(' ') + 1);
        }
    }
    return {};
}

bool showsWayIn(std::string_view bytes, const Access& access, std::string_view cookieName, Access::Clock::time_point now) {
    bool first = true;
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        auto line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the head's end
        if (first) {
            first = false;
            auto space = line.find(' ');
            if (space == std::string_view::npos) return false;
            auto target = line.substr(space + 1);
            // From "GET /abc/ HTTP/1.1" this passes "/abc/" to splitTarget.
            if (access.admits(splitTarget(target.substr(0, target.find(' '))).token, now)) return true;
            continue;
        }
        constexpr std::string_view cookie = "cookie:";
        if (line.size() < cookie.size()) continue;
        bool named = true;
        for (std::size_t i = 0; i < cookie.size(); ++i) named = named && (line[i] | 0x20) == cookie[i];
        if (named && access.knows(cookieValue(line.substr(cookie.size()), cookieName))) return true;
    }
    return false;
}

}  // namespace door_web
