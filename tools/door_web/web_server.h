// The page and its WebSocket over HTTP, for requests that carry the token.
// A peer without the token holds little: its request must come whole
// within a few seconds, any refusal closes the connection, and of the
// connections that have not shown the token only the newest are kept, so
// that a request with it always gets in.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <string>
#include <vector>

#include "tools/door_web/wall.h"

namespace door_web {

struct PageFile {
    std::string contentType, body;
};

struct Site {
    std::string token;
    std::map<std::string, PageFile> files;  // by name; "" is the page itself
    // The Host values requests may carry (lower case), or empty for any:
    // on loopback, the loopback names with the port, so that a page of
    // another site that renames itself to this address is refused.
    std::vector<std::string> hosts;
    Wall* wall = nullptr;
};

// Accepts connections on `acceptor` (already listening) for as long as the
// io_context runs. `site` outlives it.
void serve(boost::asio::ip::tcp::acceptor& acceptor, const Site& site);

}  // namespace door_web
