#pragma once

#include <asio/ip/address.hpp>

namespace corvix {

// Which peers may talk to the helper: only the local network. Loopback (127.0.0.0/8, ::1), IPv4
// link-local (169.254.0.0/16) and private (10/8, 172.16/12, 192.168/16), IPv6 link-local
// (fe80::/10) and unique-local (fc00::/7), and the IPv4-mapped IPv6 form of the IPv4 ranges.
namespace PeerAddressFilter {

bool allows(const asio::ip::address& address);

}  // namespace PeerAddressFilter

}  // namespace corvix
