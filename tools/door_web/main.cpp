// door-web --nodes DIR [--listen ADDRESS:PORT] [--user NAME]: the sysop's
// wall of nodes in a browser. Every node socket (DOOR_CONSOLE=socket:PATH)
// in DIR shows as a live tile; a click opens one node large, with its
// keyboard.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "pc/host_number.h"
#include "tools/door_web/access.h"
#include "tools/door_web/wall.h"
#include "tools/door_web/web_server.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr const char* usage =
    "usage: door-web --nodes DIR [--listen ADDRESS:PORT] [--user NAME]\n"
    "       door-web --help | --version\n"
    "  Shows every node socket in DIR on a web page, by default at 127.0.0.1:8080\n"
    "  (port 0 picks a free one). Open the URL it prints within a minute: it lets\n"
    "  one browser in, once; SIGUSR1 prints a new one. Sockets served by\n"
    "  door-web's own user or root are shown, and with --user those of NAME too.\n";

struct PageName {
    const char* file;
    const char* served;
    const char* type;
};
constexpr PageName pageFiles[] = {{"index.html", "", "text/html; charset=utf-8"},
                                  {"wall.css", "wall.css", "text/css; charset=utf-8"},
                                  {"wall.js", "wall.js", "text/javascript; charset=utf-8"}};

// The page's files, installed with the program (DOOR_WEB_PAGE is their
// place relative to its folder). Read once: nothing put there later is served.
bool loadPage(door_web::Site& site, std::string& error) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto folder = (exe.parent_path() / DOOR_WEB_PAGE).lexically_normal();
    for (auto& p : pageFiles) {
        std::ifstream f(folder / p.file, std::ios::binary);
        if (!f) {
            error = (folder / p.file).string() + ": cannot read the page";
            return false;
        }
        site.files[p.served] = {p.type, std::string(std::istreambuf_iterator<char>(f), {})};
    }
    return true;
}

bool parseListen(const std::string& text, tcp::endpoint& out, std::string& error) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "--listen " + text + ": give ADDRESS:PORT";
        return false;
    }
    auto host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto address = net::ip::make_address(host, ec);
    auto number = pc::decimalIn(port, 0, 65535);
    if (ec || !number || port.find_first_not_of("0123456789") != std::string::npos) {
        error = "--listen " + text + ": give a numeric address and a port, like 127.0.0.1:8080";
        return false;
    }
    out = tcp::endpoint(address, static_cast<unsigned short>(*number));
    return true;
}

std::string printable(const tcp::endpoint& e) {
    auto a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

bool isLoopback(const net::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

// The other loopback address of 127.0.0.1 and ::1, where a browser may go
// for localhost: a wall on one listens on both, so that no other program
// takes the sysop's requests there.
std::optional<net::ip::address> otherLoopback(const net::ip::address& a) {
    auto v4 = net::ip::make_address_v4("127.0.0.1");
    if (a == net::ip::address(v4) || (a.is_v6() && a.to_v6() == net::ip::make_address_v6(net::ip::v4_mapped, v4)))
        return net::ip::address(net::ip::address_v6::loopback());
    if (a == net::ip::address(net::ip::address_v6::loopback())) return net::ip::address(v4);
    return std::nullopt;
}

bool listenAt(tcp::acceptor& a, const tcp::endpoint& e, bool v6Only, boost::system::error_code& ec) {
    a.open(e.protocol(), ec);
    if (!ec && v6Only) a.set_option(net::ip::v6_only(true), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(e, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    boost::system::error_code ignored;
    if (ec) a.close(ignored);
    return !ec;
}

// The acceptors for `endpoint`, and on loopback for the other loopback
// address with the same port (a free port for both when it is 0); false
// with `error` when either is taken. A machine without the other family
// has only the one.
bool listenOn(net::io_context& io, const tcp::endpoint& endpoint, std::list<tcp::acceptor>& acceptors,
              std::string& error) {
    auto other = otherLoopback(endpoint.address());
    for (int attempt = 0; attempt < 20; ++attempt) {
        acceptors.clear();
        boost::system::error_code ec;
        auto& first = acceptors.emplace_back(io);
        if (!listenAt(first, endpoint, false, ec)) {
            error = "cannot listen on " + printable(endpoint) + ": " + ec.message();
            return false;
        }
        if (!other) return true;
        tcp::endpoint partner(*other, first.local_endpoint().port());
        if (listenAt(acceptors.emplace_back(io), partner, other->is_v6(), ec)) return true;
        acceptors.pop_back();
        if (ec == boost::system::errc::address_not_available || ec == net::error::address_family_not_supported)
            return true;
        if (ec == net::error::address_in_use && endpoint.port() == 0) continue;  // another free port, for both
        error = "cannot listen on " + printable(partner) + " as well: " + ec.message() +
                ": another program holds the wall's port on the other loopback address, where a browser may go for "
                "localhost";
        return false;
    }
    error = "cannot find a port free on both loopback addresses";
    return false;
}

// What a browser on this machine puts in Host for the address: a loopback
// name and the port (no port for 80).
std::vector<std::string> loopbackHosts(const std::string& printedHost, unsigned short port) {
    std::vector<std::string> hosts;
    for (std::string name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), printedHost}) {
        hosts.push_back(name + ":" + std::to_string(port));
        if (port == 80) hosts.push_back(name);
    }
    return hosts;
}

// Every descriptor the system allows: the nodes' sockets and the browsers'
// connections share them.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string nodes, listen = "127.0.0.1:8080", user;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("door-web %s\n", DOOR_VERSION);
            return 0;
        }
        if ((a == "--nodes" || a == "--listen" || a == "--user") && i + 1 < argc) {
            (a == "--nodes" ? nodes : a == "--listen" ? listen : user) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "door-web: %s: unknown or incomplete option\n%s", a.c_str(), usage);
        return 2;
    }
    if (nodes.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    struct stat st {};
    if (stat(nodes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "door-web: --nodes %s: not a folder\n", nodes.c_str());
        return 2;
    }
    uid_t alsoShown = geteuid();
    if (!user.empty()) {
        auto* pw = getpwnam(user.c_str());
        if (!pw) {
            std::fprintf(stderr, "door-web: --user %s: no such user\n", user.c_str());
            return 2;
        }
        alsoShown = pw->pw_uid;
    }
    tcp::endpoint endpoint;
    std::string error;
    if (!parseListen(listen, endpoint, error)) {
        std::fprintf(stderr, "door-web: %s\n", error.c_str());
        return 2;
    }
    door_web::Site site;
    if (!loadPage(site, error)) {
        std::fprintf(stderr, "door-web: %s\n", error.c_str());
        return 2;
    }
    door_web::Access access;
    site.access = &access;
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    net::io_context io;
    std::list<tcp::acceptor> acceptors;
    if (!listenOn(io, endpoint, acceptors, error)) {
        std::fprintf(stderr, "door-web: %s\n", error.c_str());
        return 2;
    }
    auto bound = acceptors.front().local_endpoint();
    auto host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    if (isLoopback(bound.address()))
        site.hosts = loopbackHosts(host, bound.port());
    else
        std::fprintf(stderr, "door-web: listening on %s: anyone who can reach it and has the URL takes the nodes' keys\n",
                     listen.c_str());
    // Browsers keep cookies by host, not port: each wall's has its own name.
    site.cookieName = "door-web-" + std::to_string(bound.port());

    // The signals' own descriptor comes before any the wall takes.
    net::signal_set stop(io, SIGINT, SIGTERM), renew(io, SIGUSR1);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    auto printAddress = [&] {
        auto token = access.newToken(std::chrono::steady_clock::now());
        if (!token) return false;
        std::printf("door-web: the wall of %s at http://%s:%u/%s/ (good once, within a minute; kill -USR1 %d for a new "
                    "one)\n",
                    nodes.c_str(), host.c_str(), static_cast<unsigned>(bound.port()), token->c_str(),
                    static_cast<int>(getpid()));
        std::fflush(stdout);
        return true;
    };
    std::function<void()> awaitRenew = [&] {
        renew.async_wait([&](boost::system::error_code ec, int) {
            if (ec) return;
            if (!printAddress()) std::fprintf(stderr, "door-web: no randomness for a new address\n");
            awaitRenew();
        });
    };
    if (!printAddress()) {
        std::fprintf(stderr, "door-web: no randomness for the token\n");
        return 2;
    }
    awaitRenew();

    door_web::Wall wall(io, nodes, alsoShown);
    site.wall = &wall;
    for (auto& a : acceptors) door_web::serve(a, site);
    wall.start();
    io.run();
    return 0;
}
