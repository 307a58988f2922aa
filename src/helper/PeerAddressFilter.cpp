/*
 * Decides from the address bytes alone whether a peer is local; anything outside the listed ranges
 * is refused.
 */
#include "helper/PeerAddressFilter.h"

namespace corvix::PeerAddressFilter {

namespace {

bool allowsV4(const asio::ip::address_v4& address) {
    const auto bytes = address.to_bytes();
    // The mask keeps the upper four bits of the second byte: 172.31 gives 16 and passes, 172.32
    // gives 32 and fails.
    return bytes[0] == 127 || bytes[0] == 10 || (bytes[0] == 169 && bytes[1] == 254) ||
           (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
}

}  // namespace

bool allows(const asio::ip::address& address) {
    if (address.is_v4()) return allowsV4(address.to_v4());
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return allowsV4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    if (v6.is_loopback()) return true;
    const auto bytes = v6.to_bytes();
    const bool linkLocal = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
    const bool uniqueLocal = (bytes[0] & 0xFE) == 0xFC;
    return linkLocal || uniqueLocal;
}

}  // namespace corvix::PeerAddressFilter
