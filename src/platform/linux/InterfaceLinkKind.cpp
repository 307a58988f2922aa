/*
 * Works out what kind of link a socket runs over. linkKindOfSocket() and pathOfSocket() ask the
 * kernel for the local address, turn it into numeric text and pass it to linkKindOfLocalAddress(),
 * which settles unspecified and loopback addresses itself and otherwise looks for the listed
 * interface that holds the address. linkKindOfInterface() then judges that interface by its sysfs
 * folder. Nothing is kept between calls, so an answer holds for the moment of asking.
 */
#include "platform/linux/InterfaceLinkKind.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

// "fe80::1%eth0" becomes "fe80::1"; an address without a scope comes back unchanged.
std::string withoutScope(const std::string& address) {
    const auto percent = address.find('%');
    return percent == std::string::npos ? address : address.substr(0, percent);
}

// The numeric host and port of a socket address; none when it has no such form.
std::optional<Endpoint> endpointOf(const sockaddr_storage& address, socklen_t length) {
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    // The numeric flags keep this from asking a name server, which could block.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return std::nullopt;
    }
    // A dual-stack socket shows an IPv4 peer mapped into IPv6; the address is the IPv4 one.
    std::string text = host;
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text = text.substr(7);
    Endpoint endpoint{text, 0};
    try {
        // A port text that is no number leaves the port at 0 and keeps the host.
        const int number = std::stoi(port);
        if (number >= 0 && number <= 0xFFFF) endpoint.port = static_cast<uint16_t>(number);
    } catch (const std::exception&) {
    }
    return endpoint;
}

}  // namespace

LinkKind linkKindOfInterface(const std::string& name, bool loopback, const std::filesystem::path& sysfsNetRoot) {
    if (loopback) return LinkKind::loopback;
    // A name from the interface list never holds a slash, but it would lead out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return LinkKind::other;
    }
    const auto folder = sysfsNetRoot / name;
    std::error_code ec;
    // Must come before the type test, since Wi-Fi interfaces also report hardware type 1 and would
    // pass for wired. With the error code, a failed lookup counts as absent instead of throwing.
    if (std::filesystem::exists(folder / "wireless", ec) || std::filesystem::exists(folder / "phy80211", ec)) {
        return LinkKind::wifi;
    }
    std::ifstream typeFile(folder / "type");
    int type = -1;
    // A missing or unreadable type file fails the extraction, and the interface counts as other.
    if (typeFile >> type && type == 1) return LinkKind::wiredEthernet;
    return LinkKind::other;
}

LinkKind linkKindOfLocalAddress(const std::string& address, const InterfaceLister& interfaces,
                                const std::filesystem::path& sysfsNetRoot) {
    std::string bare = withoutScope(address);
    // An IPv4 peer on a dual-stack socket shows its address mapped into IPv6.
    if (bare.rfind("::ffff:", 0) == 0 && bare.find('.') != std::string::npos) bare = bare.substr(7);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        if (v4.s_addr == htonl(INADDR_ANY)) return LinkKind::none;
        // The whole of 127/8 is the loopback interface, which lists only 127.0.0.1.
        if ((ntohl(v4.s_addr) >> 24) == 127) return LinkKind::loopback;
    } else if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return LinkKind::none;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return LinkKind::loopback;
    } else {
        return LinkKind::none;
    }
    const auto list = interfaces.addresses();
    // The address is real but its interface is unknown. Answering other and not none lets
    // pathOfSocket() still return a path.
    if (!list) return LinkKind::other;
    // The exact address with its scope first: a link-local address may sit on several.
    for (const auto& entry : *list) {
        if (entry.address == address) return linkKindOfInterface(entry.name, entry.loopback, sysfsNetRoot);
    }
    for (const auto& entry : *list) {
        // Catches addresses where just one side carries a scope, and those that came in mapped
        // into IPv6. The first match in the list wins.
        if (withoutScope(entry.address) == bare) {
            return linkKindOfInterface(entry.name, entry.loopback, sysfsNetRoot);
        }
    }
    return LinkKind::other;
}

LinkKind linkKindOfSocket(int fd, const InterfaceLister& interfaces, const std::filesystem::path& sysfsNetRoot) {
    if (fd < 0) return LinkKind::none;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return LinkKind::none;
    if (local.ss_family == AF_UNIX) return LinkKind::loopback;
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return LinkKind::other;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0) {
        return LinkKind::none;
    }
    return linkKindOfLocalAddress(host, interfaces, sysfsNetRoot);
}

std::optional<ConnectionPath> pathOfSocket(int fd, const InterfaceLister& interfaces,
                                           const std::filesystem::path& sysfsNetRoot) {
    if (fd < 0) return std::nullopt;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return std::nullopt;
    if (local.ss_family == AF_UNIX) return ConnectionPath{LinkKind::loopback, std::nullopt, std::nullopt};
    ConnectionPath path;
    path.local = endpointOf(local, localLength);
    if (path.local) {
        // endpointOf() leaves the scope in the host text, so the exact comparison can still tell
        // interfaces with the same link-local address apart.
        path.kind = linkKindOfLocalAddress(path.local->host, interfaces, sysfsNetRoot);
    } else {
        path.kind = LinkKind::other;
    }
    if (path.kind == LinkKind::none) return std::nullopt;  // bound to no address yet
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof remote;
    // Fails for a socket with no peer, such as a listening one; the path is then returned without
    // a remote end.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0) {
        path.remote = endpointOf(remote, remoteLength);
    }
    return path;
}

}  // namespace platform
