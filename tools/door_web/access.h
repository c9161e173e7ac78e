// Who may open the wall. door-web prints an address whose token lets one
// browser in, once and within a minute of being made; the request that
// shows it gets a session cookie and is sent on to the wall's own address
// (/wall/), which every later request and the WebSocket reach by the
// cookie alone. A token seen in a command line or a log later is spent.
// The sysop asks for a new address (SIGUSR1); it replaces one not used.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace door_web {

class Access {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto tokenLifetime = std::chrono::seconds(60);
    // Browsers let in; one more sends the oldest back to a new address.
    static constexpr std::size_t maxSessions = 16;

    // A new address token; none when the system has no randomness.
    std::optional<std::string> newToken(Clock::time_point now);
    // Whether `token` lets a browser in now: it is the last one made,
    // not used yet, and within its minute.
    bool admits(std::string_view token, Clock::time_point now) const;
    // Uses the token up: the new session's cookie value, or none.
    std::optional<std::string> enter(std::string_view token, Clock::time_point now);
    // Whether a cookie's value names a session.
    bool knows(std::string_view session) const;

private:
    std::string token_;
    Clock::time_point until_{};
    bool used_ = true;
    std::deque<std::string> sessions_;
};

// The value of the cookie `name` in a Cookie header ("a=1; b=2"), or "".
std::string_view cookieValue(std::string_view header, std::string_view name);

// Whether the first bytes of a request, as far as they have come, show a
// way in: a request line whose path starts with a token `access` admits,
// or a Cookie line naming one of its sessions in the cookie `cookieName`.
// Only whole lines count.
bool showsWayIn(std::string_view bytes, const Access& access, std::string_view cookieName, Access::Clock::time_point now);

}  // namespace door_web
