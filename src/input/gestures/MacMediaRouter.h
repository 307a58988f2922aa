#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "input/gestures/MacMediaGesture.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"

// The processes playing audio output now.
class AudibleProcesses {
public:
    virtual ~AudibleProcesses() = default;
    // Never this process; empty when it cannot be told.
    virtual std::set<int> audiblePIDs() = 0;
};

class NoAudibleProcesses final : public AudibleProcesses {
public:
    std::set<int> audiblePIDs() override { return {}; }
};

// Decides whether the media context is on (a known video player plays under the pointer or in
// front), routes the streamed display's two-finger scrolls, and tells the touch interpreter when
// a one-finger scroll lands on a playing video player.
class MacMediaRouter final : public MediaContextSource, public std::enable_shared_from_this<MacMediaRouter> {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::Workspace& workspace;
        AudibleProcesses& audible;
        const platform::Settings& settings;
        int ownPid = 0;
        std::function<bool()> isVideoFullScreen;                         // empty: never
        std::function<std::optional<int>(platform::Point)> processIDAt;  // empty: none
        std::function<platform::Point()> lastGlobalPoint;                // empty: the origin
        std::function<bool()> isOverOwnPanel;                            // empty: never
        std::function<void(float, float)> feedPanel;
        // The pointer's scroll (which offers each scroll to the media gesture first).
        std::function<void(float, float)> pointerScroll;
    };

    static constexpr const char* twoFingerScrollDefaultsKey = "lm.twoFingerScrollEnabled";
    static bool isVideoPlayer(const std::optional<std::string>& bundleID);
    // The identifier the player lists know an app by ("vlc" → "org.videolan.vlc").
    static std::optional<std::string> canonicalBundleID(const std::optional<std::string>& bundleID);

    static std::shared_ptr<MacMediaRouter> make(Environment environment);

    void scroll(float dx, float dy);
    bool blocksSingleFingerScroll(platform::Point at);
    bool isMediaContext() override;
    bool isMediaContextLenient() override;
    std::optional<std::string> currentMediaAppName() override;
    std::optional<std::string> currentMediaAppBundleID() override;
    bool twoFingerScrollEnabled() const;

private:
    explicit MacMediaRouter(Environment environment);
    bool fullScreen() const { return env_.isVideoFullScreen && env_.isVideoFullScreen(); }
    void refreshAudiblePIDsIfNeeded();
    void decide(platform::Point point);
    std::optional<platform::RunningApplication> application(int pid);

    Environment env_;
    platform::QueuePtr audioQueue_;
    std::mutex lock_;
    std::set<int> audiblePIDs_;
    double lastRefreshAt_ = 0;
    bool refreshing_ = false;
    bool contextActive_ = false;
    double contextRefreshedAt_ = 0;
    bool contextRefreshing_ = false;
    double contextDecidedAt_ = 0;
    double contextActiveSince_ = 0;
    std::optional<std::string> contextAppName_;
    std::optional<std::string> contextBundleID_;
    std::optional<int> lastVideoPlayerPID_;
    double lastVideoPlayerAudibleAt_ = 0;
    std::optional<std::string> lastSkippedName_;
};
