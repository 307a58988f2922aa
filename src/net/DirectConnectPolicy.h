#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Rules for an address the user types on the tablet, and for showing the Mac's own addresses
// so that the user knows what to type. Pure functions, shared with the tablet's side; in
// Lumaro only `classifyMacAddresses` has a caller.
namespace DirectConnectPolicy {

inline constexpr uint16_t defaultPort = 57325;
inline constexpr double lanGraceDelay = 1.0;
inline constexpr std::string_view hostDefaultsKey = "lm.directHost";
inline constexpr std::string_view enabledDefaultsKey = "lm.directEnabled";

struct Target {
    std::string host;  // name, IPv4 or IPv6, without brackets
    uint16_t port = 0;

    // The address as the user sees it: IPv6 in brackets, the port only when not the default.
    std::string displayString() const;
    bool operator==(const Target&) const = default;
};

std::optional<Target> parse(std::string_view text, uint16_t defaultPort);

std::vector<std::string> mergedCandidateHosts(const std::vector<std::string>& lanHosts,
                                              const std::optional<std::string>& directHost,
                                              bool connectedViaDirectHost);

bool shouldAttemptDirectFallback(bool enabled, const std::optional<Target>& target, bool usbActive,
                                 bool tcpConnectedOrConnecting, bool hasFreshBonjourResult);

struct ClassifiedAddresses {
    std::vector<std::string> lan;
    std::vector<std::string> overlay;
    bool operator==(const ClassifiedAddresses&) const = default;
};
// `addresses` holds (interface name, IPv4 address) pairs in the interface list's order.
ClassifiedAddresses classifyMacAddresses(const std::vector<std::pair<std::string, std::string>>& addresses,
                                         uint16_t port);

bool isCGNATAddress(std::string_view ip);
bool isLikelyOverlayIPv4(std::string_view ip);

}  // namespace DirectConnectPolicy
