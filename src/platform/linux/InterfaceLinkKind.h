#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/InterfaceAddresses.h"
#include "platform/StreamConnection.h"

namespace platform {

// Where the kernel describes each network interface.
inline const std::filesystem::path kSysClassNet = "/sys/class/net";

// The kind of the interface `name`: loopback by its flag; Wi-Fi when sysfs shows a wireless
// device (a "wireless" or "phy80211" entry); wired Ethernet when its hardware type is 1
// (ARPHRD_ETHER); anything else is other.
LinkKind linkKindOfInterface(const std::string& name, bool loopback,
                             const std::filesystem::path& sysfsNetRoot = kSysClassNet);

// The kind of the interface that holds the numeric local address `address`; other when no
// listed interface holds it, none for an unspecified address.
LinkKind linkKindOfLocalAddress(const std::string& address, const InterfaceLister& interfaces,
                                const std::filesystem::path& sysfsNetRoot = kSysClassNet);

// The kind of the interface the socket's local end is bound to: a Unix-domain socket is the
// loopback link (the USB tunnel's), a closed or unbound one has none.
LinkKind linkKindOfSocket(int fd, const InterfaceLister& interfaces,
                          const std::filesystem::path& sysfsNetRoot = kSysClassNet);

// The path of the socket: the kind as above with its local end (`getsockname`) and its peer
// (`getpeername`), both numeric. None for a closed or unbound socket; a Unix-domain socket is a
// loopback path without endpoints.
std::optional<ConnectionPath> pathOfSocket(int fd, const InterfaceLister& interfaces,
                                           const std::filesystem::path& sysfsNetRoot = kSysClassNet);

}  // namespace platform
