// The page and its WebSocket over HTTP, for browsers that show the way in
// (access.h): the address's token once, the session cookie after it.
// A peer without either holds little: its request must come whole within a
// few seconds, any refusal closes the connection, and of the connections
// that have shown nothing yet only so many are kept. One more drops one of
// them from the user (on loopback) or the address with the most, a silent
// one first, so that a flood from one neighbour sends only its own away;
// a connection is let in as soon as its first lines show the way in.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/door_web/access.h"
#include "tools/door_web/wall.h"

namespace door_web {

struct PageFile {
    std::string contentType, body;
};

struct Strangers;

struct Site {
    Access* access = nullptr;
    std::string cookieName;  // the session cookie's, with the port in it
    std::map<std::string, PageFile> files;  // by name; "" is the page itself
    // The Host values requests may carry (lower case), or empty for any:
    // on loopback, the loopback names with the port, so that a page of
    // another site that renames itself to this address is refused.
    std::vector<std::string> hosts;
    Wall* wall = nullptr;
    std::shared_ptr<Strangers> strangers;  // shared by every acceptor of the site
};

// Accepts connections on `acceptor` (already listening) for as long as the
// io_context runs. `site` outlives it.
void serve(boost::asio::ip::tcp::acceptor& acceptor, Site& site);

}  // namespace door_web
