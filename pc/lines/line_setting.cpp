#include "pc/lines/line_setting.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pc/host_number.h"

namespace pc {
namespace {

// The UARTs a line can sit behind, by their names in ",uart=".
struct UartName {
    std::string_view name;
    UartKind kind;
};
constexpr UartName uartNames[] = {
    {"8250B", UartKind::u8250B}, {"16450", UartKind::u16450}, {"16550", UartKind::u16550}, {"16550A", UartKind::u16550A}};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool number(const std::string& s, long lo, long hi, long& out) {
    auto n = decimalIn(s, lo, hi);
    if (n) out = static_cast<long>(*n);
    return n.has_value();
}

bool hostAndPort(const std::string& args, bool hostOptional, LineSetting& setting, std::string& error) {
    auto colon = args.rfind(':');
    std::string portText = colon == std::string::npos ? args : args.substr(colon + 1);
    setting.host = colon == std::string::npos ? "" : args.substr(0, colon);
    if (setting.host.empty()) {
        if (!hostOptional) {
            error = "needs HOST:PORT";
            return false;
        }
        setting.host = "127.0.0.1";
    }
    if (setting.host.size() > 2 && setting.host.front() == '[' && setting.host.back() == ']')
        setting.host = setting.host.substr(1, setting.host.size() - 2);
    long port;
    if (!number(portText, 1, 65535, port)) {
        error = "'" + portText + "' is not a port number 1..65535";
        return false;
    }
    setting.port = static_cast<int>(port);
    return true;
}

}  // namespace

std::optional<LineSetting> parseLineSetting(const std::string& text, std::string& error) {
    auto parts = split(text, ',');
    auto head = parts[0];
    auto colon = head.find(':');
    auto kind = head.substr(0, colon);
    auto args = colon == std::string::npos ? std::string() : head.substr(colon + 1);
    bool hasArgs = colon != std::string::npos;
    LineSetting setting;
    if (kind == "tcp-listen") {
        setting.kind = LineKind::tcpListen;
        if (!hostAndPort(args, true, setting, error)) return std::nullopt;
    } else if (kind == "tcp") {
        setting.kind = LineKind::tcpConnect;
        if (!hostAndPort(args, false, setting, error)) return std::nullopt;
    } else if (kind == "fd") {
        setting.kind = LineKind::fd;
        long fd;
        if (!number(args, 0, 65535, fd)) {
            error = "fd needs a descriptor number, not '" + args + "'";
            return std::nullopt;
        }
        setting.fd = static_cast<int>(fd);
    } else if (kind == "stdio") {
        setting.kind = LineKind::stdio;
        if (hasArgs) {
            error = "stdio takes no arguments";
            return std::nullopt;
        }
    } else if (kind == "pty") {
        setting.kind = LineKind::pty;
        setting.path = args;
        if (hasArgs && args.empty()) {
            error = "pty: needs a link path after the colon";
            return std::nullopt;
        }
    } else if (kind == "serial") {
        setting.kind = LineKind::serial;
        setting.path = args;
        if (args.empty()) {
            error = "serial needs a device, as serial:/dev/ttyS0";
            return std::nullopt;
        }
    } else {
        error = "unknown line kind '" + kind + "' (tcp-listen, tcp, fd, stdio, pty, serial)";
        return std::nullopt;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& o = parts[i];
        if (o == "telnet" || o == "telnet=agreed" || o == "telnet=negotiate") {
            // A socket's line: tcp, an inherited one, or stdio as inetd and
            // socket activation hand a call over.
            if (setting.kind == LineKind::pty || setting.kind == LineKind::serial) {
                error = "telnet is for tcp, fd and stdio lines";
                return std::nullopt;
            }
            // A BBS that hands over the socket it keeps has spoken telnet on
            // it; inetd and socket activation hand over a connection nobody
            // has spoken on yet, and tcp lines are the door's own.
            bool handed = setting.kind == LineKind::fd || setting.kind == LineKind::stdio;
            if (o == "telnet=agreed" && !handed) {
                error = "telnet=agreed is for a socket the BBS handed over (fd, stdio)";
                return std::nullopt;
            }
            setting.telnet = true;
            setting.telnetAgreed = o == "telnet" ? setting.kind == LineKind::fd : o == "telnet=agreed";
        } else if (o == "charset=utf8") {
            setting.utf8 = true;
        } else if (o.rfind("uart=", 0) == 0) {
            auto u = o.substr(5);
            auto named = std::find_if(std::begin(uartNames), std::end(uartNames), [&](auto& n) { return u == n.name; });
            if (named == std::end(uartNames)) {
                std::string names;
                for (const auto& n : uartNames) names += (names.empty() ? "" : ", ") + std::string(n.name);
                error = "unknown UART '" + u + "' (" + names + ")";
                return std::nullopt;
            }
            setting.uart = named->kind;
        } else {
            error = "unknown option '" + o + "' (telnet, telnet=agreed, telnet=negotiate, uart=..., charset=utf8)";
            return std::nullopt;
        }
    }
    return setting;
}

}  // namespace pc
