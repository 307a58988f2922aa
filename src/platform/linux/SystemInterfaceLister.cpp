/*
 * Lists the machine's IPv4 and IPv6 addresses as numeric text, along with the flags of their
 * interface. An interface with several addresses gives one entry for each, so names can repeat.
 */
#include "platform/linux/SystemInterfaceLister.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace platform {

SystemInterfaceLister& SystemInterfaceLister::shared() {
    static SystemInterfaceLister lister;
    return lister;
}

std::optional<std::vector<InterfaceAddress>> SystemInterfaceLister::addresses() const {
    ifaddrs* head = nullptr;
    // Absent means that the query itself failed; an empty list means that it found no usable
    // address.
    if (::getifaddrs(&head) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (ifaddrs* it = head; it; it = it->ifa_next) {
        // An interface without an address has a null here.
        if (!it->ifa_addr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char host[1025] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // NI_NUMERICHOST keeps this from looking up names; an address that cannot be converted is
        // left out.
        if (::getnameinfo(it->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
            continue;
        }
        InterfaceAddress entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.address = host;
        entry.isIPv4 = family == AF_INET;
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.running = (it->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(head);
    return out;
}

}  // namespace platform
