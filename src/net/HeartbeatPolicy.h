#pragma once

// Silences on the uptime clock that decide whether a link to the tablet still counts.
namespace HeartbeatPolicy {
// The tablet's ping interval.
inline constexpr double interval = 0.5;
// A link is fresh while its last inbound message is younger than this; past it the liveness
// monitor starts probing.
inline constexpr double probeAfter = 3.0;
// Past this silence the hub drops the TCP link.
inline constexpr double timeout = 8.0;

// A link whose last inbound message came at `lastInboundAt` (0: never) is fresh at `now`.
constexpr bool isFresh(double lastInboundAt, double now) {
    return lastInboundAt > 0 && now - lastInboundAt < probeAfter;
}
}  // namespace HeartbeatPolicy
