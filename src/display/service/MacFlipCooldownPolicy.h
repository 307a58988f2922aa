#pragma once

#include <algorithm>
#include <optional>

// Timing of the virtual display's panel switches: how closely orientation flips may follow
// each other, how long a switch may take, and the back-off after one failed. Pure rules.
namespace MacFlipCooldownPolicy {

inline constexpr double flipCooldown = 1.2;
inline constexpr double flipSettleSeconds = 0.55;
inline constexpr double resizeFailureCooldown = 0.8;
inline constexpr double modePollStep = 0.015;
inline constexpr double modeWaitTimeout = 0.6;
inline constexpr double initialModeCheckDelay = 0.06;
inline constexpr double asyncModePollStep = 0.03;
inline constexpr double asyncModeWaitTimeout = 1.6;
inline constexpr double republishAfterSeconds = 0.55;

struct Decision {
    enum class Kind { allow, deferBy };
    Kind kind = Kind::allow;
    double seconds = 0;

    static Decision allow() { return {Kind::allow, 0}; }
    static Decision deferBy(double seconds) { return {Kind::deferBy, seconds}; }
    bool operator==(const Decision& o) const { return kind == o.kind && (kind == Kind::allow || seconds == o.seconds); }
};

// `sinceLastFlip`: seconds since the last flip was put in place; `sameRejectedFor`: how long this
// very size has been held back already (absent when it has not).
inline Decision evaluate(double sinceLastFlip, std::optional<double> sameRejectedFor) {
    if (sinceLastFlip >= flipCooldown || (sameRejectedFor && *sameRejectedFor >= flipSettleSeconds)) {
        return Decision::allow();
    }
    const double untilCooled = std::max(flipCooldown - sinceLastFlip, 0.05);
    const double untilSettled =
        sameRejectedFor ? std::max(flipSettleSeconds - *sameRejectedFor, 0.05) : flipSettleSeconds;
    return Decision::deferBy(std::min(untilCooled, untilSettled));
}

// A request that is no longer the newest one asked for.
inline bool isStaleRequest(int targetW, int targetH, std::optional<int> latestW, std::optional<int> latestH) {
    if (!latestW || !latestH) return false;
    return targetW != *latestW || targetH != *latestH;
}

// The panel is turned against the size asked for; for the tablet's stream start.
inline bool shouldDeferStreamUntilPanelMatches(int panelW, int panelH, int requestedW, int requestedH) {
    if (panelW < 2 || panelH < 2 || requestedW < 2 || requestedH < 2) return false;
    return (panelH < panelW) != (requestedH < requestedW);
}

}  // namespace MacFlipCooldownPolicy
