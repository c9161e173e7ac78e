#include "tools/door_web/web_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <list>
#include <memory>

#include "tools/door_web/peer_user.h"
#include "tools/door_web/token.h"

namespace door_web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// A browser gets screens no more often than this: a display's frame, well
// inside what a sysop notices.
constexpr auto updateInterval = std::chrono::milliseconds(15);
// A browser sends its request at once; a peer that dribbles it is let go.
constexpr auto requestTimeout = std::chrono::seconds(5);
// Connections that have shown no way in yet, far below the descriptors
// door-web has.
constexpr std::size_t maxStrangers = 64;
constexpr auto acceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t maxHeader = 8192, maxBody = 1024, maxPageMessage = 1024;
// The wall's own address, where the token sends a browser, and its first segment.
const std::string wallPath = "/wall/";
constexpr std::string_view wallSegment = "wall";

class HttpSession;

// A WebSocket close frame (server to browser, so unmasked): the code and a
// short reason.
std::string closeFrame(std::uint16_t code, const std::string& reason) {
    std::string f{static_cast<char>(0x88), static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                  static_cast<char>(code & 0xFF)};
    return f + reason;
}

}  // namespace

// The connections that have shown no way in yet, by whose they are (the
// user on loopback, else the address), oldest first.
struct Strangers {
    struct Entry {
        std::weak_ptr<HttpSession> session;
        bool silent = true;  // nothing heard from it yet
    };
    std::map<std::string, std::list<Entry>> byPeer;
    std::size_t count = 0;
};

namespace {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(tcp::socket socket, const Site& site) : ws_(std::move(socket)), site_(site), timer_(ws_.get_executor()) {}

    void run(http::request<http::string_body> request) {
        // A page that is gone (no answer to pings) is let go after the idle time.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(maxPageMessage);
        ws_.async_accept(request, [self = shared_from_this()](error_code ec) {
            if (ec) return;
            std::weak_ptr<WebSocketSession> weak = self;
            self->id_ = self->site_.wall->addBrowser([weak] {
                if (auto s = weak.lock()) s->poke();
            });
            if (!self->id_) return self->refuse();
            self->poke();
            self->read();
        });
    }

private:
    // A page beyond those the wall takes hears why and is let go at once,
    // without waiting for the close handshake a page may never finish.
    void refuse() {
        auto frame = std::make_shared<std::string>(closeFrame(1013, "too many pages open"));
        auto& socket = beast::get_lowest_layer(ws_).socket();
        net::async_write(socket, net::buffer(*frame), [self = shared_from_this(), frame](error_code, std::size_t) {
            error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(self->ws_).close();
        });
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->finish();
                return;
            }
            self->site_.wall->command(self->id_, beast::buffers_to_string(self->in_.data()));
            self->in_.consume(self->in_.size());
            self->read();
        });
    }

    void poke() {
        pending_ = true;
        if (writing_ || timerSet_ || closed_) return;
        timerSet_ = true;
        timer_.expires_at(lastUpdate_ + updateInterval);
        timer_.async_wait([self = shared_from_this()](error_code) {
            self->timerSet_ = false;
            self->sendUpdate();
        });
    }

    void sendUpdate() {
        if (closed_ || writing_ || !pending_) return;
        pending_ = false;
        if (!site_.wall->update(id_, text_, screens_)) return;
        lastUpdate_ = std::chrono::steady_clock::now();
        writing_ = true;
        writeNext();
    }

    // The text first: it names the nodes the screens are for.
    void writeNext() {
        auto& part = !text_.empty() ? text_ : screens_;
        if (part.empty() || closed_) {
            writing_ = false;
            if (pending_) poke();
            return;
        }
        ws_.text(&part == &text_);
        ws_.async_write(net::buffer(part), [self = shared_from_this(), &part](error_code ec, std::size_t) {
            part.clear();
            if (ec) {
                self->finish();
                return;
            }
            self->writeNext();
        });
    }

    void finish() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        site_.wall->removeBrowser(id_);
    }

    websocket::stream<beast::tcp_stream> ws_;
    const Site& site_;
    net::steady_timer timer_;
    beast::flat_buffer in_;
    std::string text_, screens_;
    int id_ = 0;
    bool pending_ = false, writing_ = false, timerSet_ = false, closed_ = false;
    std::chrono::steady_clock::time_point lastUpdate_{};
};

// Whose a connection is, for sharing out the places of those that have
// shown no way in: on loopback its user, else its address.
std::string peerOf(const tcp::socket& socket) {
    error_code remoteError, localError;
    auto remote = socket.remote_endpoint(remoteError);
    auto local = socket.local_endpoint(localError);
    if (remoteError || localError) return "";
    if (auto user = loopbackPeerUser(local, remote)) return "uid " + std::to_string(*user);
    return remote.address().to_string();
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, const Site& site) : stream_(std::move(socket)), site_(site) {}
    ~HttpSession() { known(); }

    // Counted among the strangers from the start; when there are too many,
    // one of whoever has the most of them goes.
    void arrive() {
        auto& s = *site_.strangers;
        if (s.count >= maxStrangers) dropOne(s);
        peer_ = peerOf(stream_.socket());
        auto& mine = s.byPeer[peer_];
        place_ = mine.insert(mine.end(), {weak_from_this(), true});
        ++s.count;
        stranger_ = true;
        stream_.expires_after(requestTimeout);
        look();
    }

private:
    // The peer with the most strangers loses one: a silent one, else its oldest.
    static void dropOne(Strangers& s) {
        auto most = std::max_element(s.byPeer.begin(), s.byPeer.end(),
                                     [](auto& a, auto& b) { return a.second.size() < b.second.size(); });
        if (most == s.byPeer.end()) return;
        auto& list = most->second;
        auto victim = std::find_if(list.begin(), list.end(), [](auto& e) { return e.silent; });
        if (victim == list.end()) victim = list.begin();
        if (auto session = victim->session.lock()) return session->drop();
        list.erase(victim);
        --s.count;
        if (list.empty()) s.byPeer.erase(most);
    }

    // The first bytes, read here to let the connection in as soon as they
    // show the way in; the parser takes them from the buffer after.
    void look() {
        auto room = buffer_.prepare(maxHeader - buffer_.size());
        stream_.async_read_some(room, [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->buffer_.commit(n);
            if (self->stranger_) self->place_->silent = false;
            auto bytes = std::string_view(static_cast<const char*>(self->buffer_.data().data()), self->buffer_.size());
            if (showsWayIn(bytes, *self->site_.access, self->site_.cookieName, std::chrono::steady_clock::now()))
                self->known();
            bool whole = bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
            if (!self->stranger_ || whole || self->buffer_.size() >= maxHeader) return self->read();
            self->look();
        });
    }

    void read() {
        parser_.emplace();
        parser_->header_limit(maxHeader);
        parser_->body_limit(maxBody);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->answer(self->parser_->release());
        });
    }

    void answer(http::request<http::string_body> req) {
        if (!knownHost(req))
            return reply(req, http::status::misdirected_request, "text/plain",
                         "door-web: this wall answers only to its own address\n");
        auto target = splitTarget(std::string_view(req.target().data(), req.target().size()));
        if (target.token == wallSegment) return wall(req, target);
        if (req.method() == http::verb::get && !websocket::is_upgrade(req))
            if (auto session = site_.access->enter(target.token, std::chrono::steady_clock::now())) return enter(req, *session);
        reply(req, http::status::forbidden, "text/plain",
              "door-web: this address needs a token door-web printed; each lets one browser in, once, within a "
              "minute of being printed\n");
    }

    // The token's one use: the browser gets its session and goes on to the wall.
    void enter(const http::request<http::string_body>& req, const std::string& session) {
        known();
        http::response<http::string_body> res{http::status::see_other, req.version()};
        res.set(http::field::location, wallPath);
        res.set(http::field::set_cookie,
                site_.cookieName + "=" + session + "; Path=" + wallPath + "; HttpOnly; SameSite=Strict");
        res.set(http::field::cache_control, "no-store");
        res.set("Referrer-Policy", "no-referrer");
        res.prepare_payload();
        send(std::move(res), req.keep_alive());
    }

    void wall(http::request<http::string_body>& req, const Target& target) {
        if (!target.slashAfterToken && !websocket::is_upgrade(req)) {
            // Relative names in the page need the slash, and the cookie's path has it.
            http::response<http::string_body> res{http::status::moved_permanently, req.version()};
            res.set(http::field::location, wallPath);
            return send(std::move(res), req.keep_alive() && !stranger_);
        }
        auto cookies = req[http::field::cookie];
        if (!site_.access->knows(cookieValue(std::string_view(cookies.data(), cookies.size()), site_.cookieName)))
            return reply(req, http::status::forbidden, "text/plain",
                         "door-web: open the address door-web printed (each is good once, within a minute; "
                         "SIGUSR1 to door-web prints a new one)\n");
        known();
        if (websocket::is_upgrade(req)) {
            if (target.rest != "ws") return reply(req, http::status::not_found, "text/plain", "door-web: no such socket\n");
            if (!sameOrigin(req))
                return reply(req, http::status::forbidden, "text/plain", "door-web: the page is from another site\n");
            stream_.expires_never();
            std::make_shared<WebSocketSession>(stream_.release_socket(), site_)->run(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return reply(req, http::status::method_not_allowed, "text/plain", "door-web: only GET\n");
        auto file = site_.files.find(std::string(target.rest));
        if (file == site_.files.end()) return reply(req, http::status::not_found, "text/plain", "door-web: no such file\n");
        reply(req, http::status::ok, file->second.contentType, file->second.body);
    }

    bool knownHost(const http::request<http::string_body>& req) const {
        if (site_.hosts.empty()) return true;
        auto host = std::string(req[http::field::host]);
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        return std::find(site_.hosts.begin(), site_.hosts.end(), host) != site_.hosts.end();
    }

    // It showed the way in: no longer a stranger.
    void known() {
        if (!stranger_) return;
        auto& s = *site_.strangers;
        auto mine = s.byPeer.find(peer_);
        mine->second.erase(place_);
        if (mine->second.empty()) s.byPeer.erase(mine);
        --s.count;
        stranger_ = false;
    }

    // Dropped for a newer stranger: whatever it waits on ends.
    void drop() {
        known();
        stream_.close();
    }

    // A page of another site must not open the wall with the sysop's cookie.
    static bool sameOrigin(const http::request<http::string_body>& req) {
        auto origin = req.find(http::field::origin);
        if (origin == req.end()) return true;  // not from a browser's page
        auto host = std::string(req[http::field::host]);
        auto value = std::string(origin->value());
        return value == "http://" + host || value == "https://" + host;
    }

    void reply(const http::request<http::string_body>& req, http::status status, const std::string& type,
               const std::string& body) {
        http::response<http::string_body> res{status, req.version()};
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set("Content-Security-Policy", "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
        if (req.method() != http::verb::head) res.body() = body;
        res.prepare_payload();
        if (req.method() == http::verb::head) res.content_length(body.size());
        // A refused peer gets no second try on the same connection.
        send(std::move(res), req.keep_alive() && status == http::status::ok);
    }

    void send(http::response<http::string_body> res, bool keepAlive) {
        res.keep_alive(keepAlive);
        auto held = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *held, [self = shared_from_this(), held](error_code ec, std::size_t) {
            if (ec || !held->keep_alive()) {
                self->close();
                return;
            }
            self->stream_.expires_after(requestTimeout);
            self->read();
        });
    }

    void close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const Site& site_;
    std::string peer_;
    std::list<Strangers::Entry>::iterator place_;
    bool stranger_ = false;
};

void acceptNext(tcp::acceptor& acceptor, const Site& site) {
    acceptor.async_accept([&acceptor, &site](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // Screens are small writes that must not wait for the last one's ack.
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), site)->arrive();
            acceptNext(acceptor, site);
            return;
        }
        // Out of descriptors, say: try again shortly rather than spin.
        auto pause = std::make_shared<net::steady_timer>(acceptor.get_executor(), acceptRetry);
        pause->async_wait([&acceptor, &site, pause](error_code) { acceptNext(acceptor, site); });
    });
}

}  // namespace

void serve(tcp::acceptor& acceptor, Site& site) {
    if (!site.strangers) site.strangers = std::make_shared<Strangers>();
    acceptNext(acceptor, site);
}

}  // namespace door_web
