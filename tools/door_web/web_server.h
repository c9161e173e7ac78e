// The page and its WebSocket over HTTP, for requests that carry the token.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <string>

#include "tools/door_web/wall.h"

namespace door_web {

struct PageFile {
    std::string contentType, body;
};

struct Site {
    std::string token;
    std::map<std::string, PageFile> files;  // by name; "" is the page itself
    Wall* wall = nullptr;
};

// Accepts connections on `acceptor` (already listening) for as long as the
// io_context runs. `site` outlives it.
void serve(boost::asio::ip::tcp::acceptor& acceptor, const Site& site);

}  // namespace door_web
