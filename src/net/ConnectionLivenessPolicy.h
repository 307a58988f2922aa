#pragma once

// The tablet's own rule for giving up on its TCP link; kept beside the Mac's so both sides
// read the same numbers.
namespace ConnectionLivenessPolicy {
inline constexpr int tcpMissLimit = 8;
inline constexpr double tcpHandshakeGraceSeconds = 3.0;

constexpr bool shouldDisconnectTCP(int missedPings, int missLimit, double elapsedSinceConnect, double graceSeconds) {
    return elapsedSinceConnect >= graceSeconds && missedPings >= missLimit;
}
}  // namespace ConnectionLivenessPolicy
