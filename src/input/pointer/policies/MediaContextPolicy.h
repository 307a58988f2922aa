#pragma once

#include <optional>

// Whether two-finger scrolls become media gestures: only over a video player that plays, or
// played a moment ago (a short pause keeps the gestures), or in video full screen.
namespace MediaContextPolicy {

inline bool shouldActivate(bool isVideoFullScreen, std::optional<int> candidatePID, bool candidateIsVideoPlayer,
                           bool candidateIsAudible, std::optional<int> lastVideoPlayerPID, double lastVideoAudibleAt,
                           double now, double graceSeconds) {
    if (isVideoFullScreen) return true;
    if (!candidatePID) return false;
    if (!candidateIsVideoPlayer) return false;
    if (candidateIsAudible) return true;
    return lastVideoPlayerPID == candidatePID && lastVideoAudibleAt > 0 && now - lastVideoAudibleAt <= graceSeconds;
}

}  // namespace MediaContextPolicy
