/*
 * Answers questions about rotation, frame shape and picture fit from the arguments alone, with no
 * shared state and no order of calls to keep. Where an answer can't be worked out, the result is
 * empty.
 */
#include "display/service/OrientationPolicies.h"

#include <algorithm>
#include <cmath>

namespace OrientationTransitionPolicy {

double renegotiationDelay(bool orientationFlipped, std::optional<bool> orientationChanged) {
    // An unknown change counts as no change, so a flip with an empty second argument waits 0.6 s,
    // not 0.12 s.
    if (!orientationFlipped) return 0.18;
    return orientationChanged.value_or(false) ? 0.12 : 0.6;
}

bool shouldIgnoreRebound(double elapsedSinceRebuild, std::optional<bool> orientationChanged, bool matchesPreviousSize) {
    if (orientationChanged.value_or(false)) return false;
    return matchesPreviousSize && elapsedSinceRebuild < 1.5;
}

std::optional<bool> didOrientationChange(std::optional<bool> currentIsLandscape,
                                         std::optional<bool> committedInterfaceIsLandscape,
                                         std::optional<platform::Size> committedPixelSize) {
    if (!currentIsLandscape) return std::nullopt;
    // A known interface orientation wins; the pixel size is only the fallback.
    if (committedInterfaceIsLandscape) return *currentIsLandscape != *committedInterfaceIsLandscape;
    if (committedPixelSize && committedPixelSize->width >= 2 && committedPixelSize->height >= 2) {
        // A square size counts as portrait: 2048 by 2048 gives false on the right.
        return *currentIsLandscape != (committedPixelSize->height < committedPixelSize->width);
    }
    return std::nullopt;
}

bool frameMatchesTarget(int frameWidth, int frameHeight, bool targetIsLandscape, bool isExtendedScreen) {
    if (frameWidth < 2 || frameHeight < 2) return false;
    if (!isExtendedScreen) return true;
    return (frameHeight < frameWidth) == targetIsLandscape;
}

std::optional<double> retryDelay(int attempt) {
    if (attempt < 1 || attempt > maxRetryAttempts) return std::nullopt;
    // Attempts 1, 2 and 3 wait 1.2, 1.65 and 2.1 seconds.
    return 1.2 + 0.45 * (attempt - 1);
}

std::string formattedResolution(platform::Size pointSize) {
    const auto side = [](double v) { return std::max<long long>(1, std::llround(v)); };
    return std::to_string(side(pointSize.width)) + " × " + std::to_string(side(pointSize.height));
}

}  // namespace OrientationTransitionPolicy

namespace DisplayGravityPolicy {

bool wantsFillGravity(bool fillEnabled, platform::Size canvasSize, platform::Size boundsSize) {
    if (!fillEnabled || canvasSize.width <= 0 || canvasSize.height <= 0 || boundsSize.width <= 0 ||
        boundsSize.height <= 0) {
        return false;
    }
    const double a = canvasSize.width / canvasSize.height;
    const double b = boundsSize.width / boundsSize.height;
    // Dividing by the larger aspect makes the order of the two sizes irrelevant. Aspects 1.333 and
    // 1.35 differ by about 1.2 % and fill; 1.333 and 1.36 differ by about 2 % and don't.
    return std::abs(a - b) / std::max(a, b) <= maxFillAspectDifferenceRatio;
}

}  // namespace DisplayGravityPolicy
