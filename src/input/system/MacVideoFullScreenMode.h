#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/pointer/policies/FullScreenPolicies.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/KeyEvents.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/WindowAccessibility.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"
#include "seams/StreamedInputSeams.h"
#include "touchbar/wire/TouchBarState.h"

class MacFullScreenGuard;

// The now-playing reporter's last report; one that never came reads as not valid.
class NowPlayingSeam {
public:
    virtual ~NowPlayingSeam() = default;
    virtual MusicPlayback latest() = 0;
};

class NoNowPlaying final : public NowPlayingSeam {
public:
    MusicPlayback latest() override { return {}; }
};

// The mirror's video full screen: which apps count as showing video, which window of the
// frontmost app fills the streamed display and may be captured alone, the user's exit latch,
// and putting a player into true full screen and back. `isActive` is set by the display
// session. Every map has its own lock, held for the map operation only; ages are on the
// monotonic clock, so a wall-clock step changes none of them.
class MacVideoFullScreenMode : public MacVideoFullScreenModeSeam,
                               public std::enable_shared_from_this<MacVideoFullScreenMode> {
public:
    using Policy = VideoFullScreenIntent::BrowserFullScreenPolicy;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        platform::Workspace& workspace;
        platform::WindowList& windows;
        platform::WindowAccessibility& ax;
        platform::KeyEventSink& keys;
        platform::NotificationCenter& notifications;
        std::shared_ptr<NowPlayingSeam> nowPlaying;
        int ownPID = 0;
        // Blocks the worker thread; tests move their clock instead.
        std::function<void(double seconds)> sleep;
        // The streamed display's input applier; none: the main display stands for the streamed
        // one and no input state is reset.
        std::shared_ptr<MacDisplayInputApplierSeam> applier;
        // The browser policy in force; only tests build the mode with another one.
        Policy policy = VideoFullScreenIntent::shipped;
    };

    static constexpr const char* captureRefreshNote = "com.lumaro.mac.videoCaptureRefresh";
    static constexpr const char* extraBundleIDsKey = "lm.videoFullScreen.extraBundleIDs";
    static constexpr const char* browserNeedsPlaybackKey = "lm.videoFullScreen.browserNeedsPlayback";
    static const std::vector<std::string>& videoPlayerBundleIDs();
    static const std::vector<std::string>& audioOnlyBundleIDs();
    // The identifier the player lists know an app by on X ("vlc" → "org.videolan.vlc").
    static std::string canonicalBundleID(const std::string& bundleID);

    using NativeWindow = MacVideoFullScreenModeSeam::Window;
    struct CoveringWindow {
        uint32_t id = 0;
        platform::Rect frame;
    };

    static std::shared_ptr<MacVideoFullScreenMode> make(Environment environment);
    // The guard that frames a window after a video exit; held weakly.
    void setGuard(std::weak_ptr<MacFullScreenGuard> guard);

    // --- scenes and the browser policy ---
    bool isActive() const override { return active_.load(); }
    void setActive(bool active) override { active_.store(active); }
    bool isDedicatedVideoPlayer(const std::string& bundleID) override;
    bool isFrontmostDedicatedVideoPlayer() override;
    bool isVideoScene(const std::string& bundleID) override;
    bool isBrowserApp(const std::string& bundleID) override { return isWebBrowserBundle(bundleID); }
    bool browserShouldBePseudoFullScreen(const std::string& bundleID);
    bool frontmostBrowserShouldBePseudoFullScreen();
    void observePlayback(const MusicPlayback& playback);
    void noteVideoFullScreenEnded(const std::string& bundleID) override;
    void logShippedPolicy();
    // One notification on the main queue per request.
    void requestCaptureRefresh();
    static bool playbackBelongsToBrowser(const std::string& playing, const std::string& browser);

    // --- the full-screen window and the latch ---
    std::optional<NativeWindow> nativeFullScreenWindow(std::optional<uint32_t> activeWindowID,
                                                       bool afterSpaceChange) override;
    void syncMirrorFullScreenActive() override;
    std::string describeCurrentState() override;
    std::optional<bool> hasNativeFullScreenWindowState(int pid);
    bool hasNativeFullScreenWindow(int pid) { return hasNativeFullScreenWindowState(pid) == true; }
    std::optional<CoveringWindow> fullScreenishWindow(int pid, const platform::Rect& screen);
    void noteUserExitedVideoFullScreen(const std::string& bundleID, int pid);
    void clearOptOut(const std::string& bundleID);
    bool isSystemMenuBarVisible();
    // The usable area of a screen: its bounds without the 30-point menu bar.
    static platform::Rect usableArea(const platform::Rect& screen);
    // Covers the usable area, or the whole screen: on X the work area does not give way to a
    // full-screen window the way the Mac's visible frame does.
    static bool coversScreen(const platform::Rect& window, const platform::Rect& screen);

    // --- entering and leaving ---
    bool enterVideoFullScreen(int pid, const std::string& bundleID, const std::string& reason) override;
    void exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) override;

    // --- player controls ---
    bool isInPlayerControlBand(platform::Point point) override;
    static bool isInPlayerControlBand(platform::Point point, const platform::Rect& display);
    bool pointIsOnPlayerControl(platform::Point point) override;

    // The full-screen guard's part, handed to the guard the mode was given.
    void onSystemChange(const std::string& reason) override;
    bool isWhitelisted(const std::string& bundleID, bool ignoringExclusions) override;
    void forceRescue(const std::string& reason) override;

    static std::string fmt(const platform::Rect& rect);

private:
    explicit MacVideoFullScreenMode(Environment environment);
    double now() const { return env_.clock.uptime(); }
    platform::Rect screen();
    std::string nameOf(int pid, const std::string& bundleID);
    std::optional<platform::Rect> axFrame(platform::AccessibleElement element, double timeout);
    std::optional<bool> axFullScreenState(int pid, const platform::Rect& frame);
    bool isOptedOut(const std::string& bundleID, uint32_t windowID);
    bool leftVideoFullScreen(const std::string& bundleID);
    void noteBrowserPlayed(const std::string& key);
    bool browserPlayingNow(const std::string& bundleID);
    bool probePlayerControl(platform::Point point);
    void enterWork(int pid, const std::string& bundleID);
    void exitWork(bool park);
    void postKey(int pid, uint16_t keyCode, uint64_t flags);
    void frameAfterExit(const std::string& bundleID, int pid);
    void clearPseudoState(const std::string& bundleID);
    std::vector<std::string> extraBundleIDs();

    Environment env_;
    std::weak_ptr<MacFullScreenGuard> guard_;
    std::atomic<bool> active_{false};

    std::mutex playbackLock_;
    std::map<std::string, double> lastPlayingAt_;
    std::mutex videoEndedLock_;
    std::map<std::string, double> videoEndedAt_;
    std::mutex browserPlayLock_;
    std::map<std::string, double> browserLastPlayed_;

    struct Latch {
        uint32_t windowID = 0;
        double at = 0;
    };
    std::mutex optOutLock_;
    std::map<std::string, Latch> optOut_;
    std::atomic<uint32_t> lastMismatchLogAt_{0};
    std::mutex browserContinuityLock_;
    std::map<uint32_t, int> browserExplicitFalseStreak_;
    std::mutex menuBarLock_;
    double lastMenuBarCheckAt_ = 0;
    bool menuBarVisibleCache_ = true;

    std::mutex enterLock_;
    double lastToggleAt_ = 0;
    std::mutex exitLock_;
    double lastExitAt_ = 0;

    // The control probe's cache, read and written from more than one queue: one lock keeps
    // its time, point and answer together.
    std::mutex probeLock_;
    double lastControlProbeAt_ = 0;
    platform::Point lastControlProbePoint_;
    bool lastControlProbeResult_ = false;
    std::atomic<int> controlProbes_{0};

public:
    // How many accessibility probes the control test made; for tests.
    int controlProbeCount() const { return controlProbes_.load(); }
};
