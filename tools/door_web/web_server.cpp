#include "tools/door_web/web_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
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
constexpr auto requestTimeout = std::chrono::seconds(30);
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

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, const Site& site) : stream_(std::move(socket)), site_(site) {}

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
        auto target = splitTarget(std::string_view(req.target().data(), req.target().size()));
        if (!sameToken(target.token, site_.token)) return reply(req, http::status::forbidden, "text/plain",
                                                               "door-web: this address needs the token door-web printed\n");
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
        send(std::move(res), req.keep_alive());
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
};

void acceptNext(tcp::acceptor& acceptor, const Site& site) {
    acceptor.async_accept([&acceptor, &site](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // Screens are small writes that must not wait for the last one's ack.
            socket.set_option(tcp::no_delay(true), ec);
            std::make_shared<HttpSession>(std::move(socket), site)->read();
            acceptNext(acceptor, site);
            return;
        }
        // Out of descriptors, say: try again shortly rather than spin.
        auto pause = std::make_shared<net::steady_timer>(acceptor.get_executor(), acceptRetry);
        pause->async_wait([&acceptor, &site, pause](error_code) { acceptNext(acceptor, site); });
    });
}

}  // namespace

void serve(tcp::acceptor& acceptor, const Site& site) { acceptNext(acceptor, site); }

}  // namespace door_web
