/*
 * Asks the kernel over a netlink socket who owns the other end of a loopback TCP connection. The
 * request describes the connection from the peer's side, is sent once, and its reply is checked
 * before the uid is read. A remote address off loopback returns before a socket is opened, and a
 * failed exchange also yields nullopt.
 */
#include "tools/door_web/peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace door_web {
namespace {

namespace ip = boost::asio::ip;

// An IPv4 address, also when an IPv6 socket holds it mapped.
std::optional<ip::address_v4> v4Of(const ip::address& a) {
    // Tested first because to_v6 throws on an IPv4 address.
    if (a.is_v4()) return a.to_v4();
    if (a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return std::nullopt;
}

void putAddress(__be32 (&out)[4], const ip::address& a) {
    // An IPv4 address fills only the first word; the others keep the zeros from ask{}.
    if (auto v4 = v4Of(a)) {
        auto bytes = v4->to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    } else {
        auto bytes = a.to_v6().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

}  // namespace

std::optional<uid_t> loopbackPeerUser(const ip::tcp::endpoint& local, const ip::tcp::endpoint& remote) {
    if (!remote.address().is_loopback() && !(v4Of(remote.address()) && v4Of(remote.address())->is_loopback()))
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    auto& r = ask.request;
    // A mapped IPv4 peer is asked for as AF_INET, matching the four bytes putAddress writes for
    // it.
    r.sdiag_family = v4Of(remote.address()) ? AF_INET : AF_INET6;
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0U;
    // The peer's socket: its own address is our remote one.
    r.id.idiag_sport = htons(remote.port());
    // A browser on port 50000 connected to port 8080 here is looked up with source 50000 and
    // destination 8080.
    r.id.idiag_dport = htons(local.port());
    putAddress(r.id.idiag_src, remote.address());
    putAddress(r.id.idiag_dst, local.address());
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0) return std::nullopt;
    std::optional<uid_t> user;
    alignas(nlmsghdr) char answer[1024];
    if (send(s, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
        auto n = recv(s, answer, sizeof answer, MSG_DONTWAIT);  // the kernel answers as it is asked
        auto* h = reinterpret_cast<nlmsghdr*>(answer);
        // The length is tested before the header and uid are read; an error reply has another type
        // and leaves user empty.
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && NLMSG_OK(h, static_cast<unsigned>(n)) &&
            h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
            user = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
    }
    close(s);
    return user;
}

}  // namespace door_web
