#include "tools/door_web/web_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <list>
#include <memory>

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
// Connections that have not shown the token: the oldest goes when a new one
// comes beyond this, far below the descriptors door-web has.
constexpr std::size_t maxStrangers = 64;
constexpr auto acceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t maxHeader = 8192, maxBody = 1024, maxPageMessage = 1024;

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
            if (!self->id_) {
                self->ws_.async_close(websocket::close_reason(websocket::close_code::try_again_later, "too many pages open"),
                                      [self](error_code) {});
                return;
            }
            self->poke();
            self->read();
        });
    }

private:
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

class HttpSession;

// The connections that have not shown the token yet, oldest first.
using Strangers = std::list<std::weak_ptr<HttpSession>>;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, const Site& site, std::shared_ptr<Strangers> strangers)
        : stream_(std::move(socket)), site_(site), strangers_(std::move(strangers)) {}
    ~HttpSession() { known(); }

    // Counted among the strangers from the start; the oldest goes when
    // there are too many.
    void arrive() {
        if (strangers_->size() >= maxStrangers) {
            auto oldest = strangers_->front().lock();
            strangers_->pop_front();
            if (oldest) oldest->drop();
        }
        place_ = strangers_->insert(strangers_->end(), weak_from_this());
        stranger_ = true;
        read();
    }

    void read() {
        parser_.emplace();
        parser_->header_limit(maxHeader);
        parser_->body_limit(maxBody);
        stream_.expires_after(requestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->answer(self->parser_->release());
        });
    }

private:
    void answer(http::request<http::string_body> req) {
        if (!knownHost(req))
            return reply(req, http::status::misdirected_request, "text/plain",
                         "door-web: this wall answers only to its own address\n");
        auto target = splitTarget(std::string_view(req.target().data(), req.target().size()));
        if (!sameToken(target.token, site_.token)) return reply(req, http::status::forbidden, "text/plain",
                                                               "door-web: this address needs the token door-web printed\n");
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
        if (!target.slashAfterToken) {
            // Relative names in the page need the slash after the token.
            http::response<http::string_body> res{http::status::moved_permanently, req.version()};
            res.set(http::field::location, "/" + std::string(target.token) + "/");
            return send(std::move(res), req.keep_alive());
        }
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

    // The token was shown: no longer a stranger.
    void known() {
        if (!stranger_) return;
        strangers_->erase(place_);
        stranger_ = false;
    }

    // Dropped for a newer stranger: whatever it waits on ends.
    void drop() {
        stranger_ = false;
        stream_.close();
    }

    // A page of another site must not open the wall with the sysop's token.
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
    std::shared_ptr<Strangers> strangers_;
    Strangers::iterator place_;
    bool stranger_ = false;
};

void acceptNext(tcp::acceptor& acceptor, const Site& site, std::shared_ptr<Strangers> strangers) {
    acceptor.async_accept([&acceptor, &site, strangers](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // Screens are small writes that must not wait for the last one's ack.
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), site, strangers)->arrive();
            acceptNext(acceptor, site, strangers);
            return;
        }
        // Out of descriptors, say: try again shortly rather than spin.
        auto pause = std::make_shared<net::steady_timer>(acceptor.get_executor(), acceptRetry);
        pause->async_wait([&acceptor, &site, strangers, pause](error_code) { acceptNext(acceptor, site, strangers); });
    });
}

}  // namespace

void serve(tcp::acceptor& acceptor, const Site& site) { acceptNext(acceptor, site, std::make_shared<Strangers>()); }

}  // namespace door_web
