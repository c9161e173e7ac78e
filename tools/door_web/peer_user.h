// The user at the other end of a loopback connection: the owner of the
// peer's socket in the kernel's table of sockets (as `ss -e` shows it),
// asked for that one socket by its addresses.
#pragma once
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>

namespace door_web {

// None when the peer is not on this machine, has gone, or the kernel does
// not say.
std::optional<uid_t> loopbackPeerUser(const boost::asio::ip::tcp::endpoint& local,
                                      const boost::asio::ip::tcp::endpoint& remote);

}  // namespace door_web
