#pragma once

#include <optional>
#include <string>

#include "platform/Geometry.h"

// Rules around a rotation of the streamed display, shared with the tablet's side: how long to
// wait before renegotiating, when a rebound is noise, whether the orientation changed, whether a
// frame already has the new orientation, retry delays and the resolution label. Pure functions.
namespace OrientationTransitionPolicy {

inline constexpr double minimumOverlaySeconds = 0.22;
inline constexpr double maximumOverlaySeconds = 5.5;
inline constexpr int maxRetryAttempts = 3;

double renegotiationDelay(bool orientationFlipped, std::optional<bool> orientationChanged);
bool shouldIgnoreRebound(double elapsedSinceRebuild, std::optional<bool> orientationChanged, bool matchesPreviousSize);
std::optional<bool> didOrientationChange(std::optional<bool> currentIsLandscape,
                                         std::optional<bool> committedInterfaceIsLandscape,
                                         std::optional<platform::Size> committedPixelSize);
bool frameMatchesTarget(int frameWidth, int frameHeight, bool targetIsLandscape, bool isExtendedScreen);
std::optional<double> retryDelay(int attempt);
// "1366 × 1024".
std::string formattedResolution(platform::Size pointSize);

}  // namespace OrientationTransitionPolicy

// Whether the picture should fill its bounds: only when the two aspects are within 1.5 %.
namespace DisplayGravityPolicy {

inline constexpr double maxFillAspectDifferenceRatio = 0.015;

bool wantsFillGravity(bool fillEnabled, platform::Size canvasSize, platform::Size boundsSize);

}  // namespace DisplayGravityPolicy
