#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/system/PseudoFullScreenSettle.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/WindowAccessibility.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

class MacVideoFullScreenMode;

// Keeps windows out of native full screen while the tablet shows the desktop: a window that
// goes full screen, or whose green button is tapped on the tablet, is framed to its display's
// usable area instead (pseudo full screen) and its earlier frame remembered, so that a second
// tap or Escape puts it back. Desktop switches and black pictures are repaired by a scan and a
// rescue. The record is guarded by one lock, held for the map work only.
class MacFullScreenGuard : public std::enable_shared_from_this<MacFullScreenGuard> {
public:
    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::Settings& settings;
        platform::Workspace& workspace;
        platform::WindowList& windows;
        platform::WindowAccessibility& ax;
        platform::Displays& displays;
        std::shared_ptr<MacVideoFullScreenMode> video;
        int ownPID = 0;
        // Blocks the worker thread; tests move their clock instead.
        std::function<void(double seconds)> sleep;
    };

    static constexpr const char* excludedBundleIDsKey = "lm.pseudoFullScreen.excludedBundleIDs";
    static const std::set<std::string>& systemExclusions();
    static constexpr double menuBarHeight = 30;
    static constexpr double enterGateSeconds = 0.8;
    static constexpr double scanThrottleSeconds = 1.5;

    // A window chosen for entering.
    struct Hit {
        uint32_t windowID = 0;
        int pid = 0;
        std::string bundleID;
        platform::AccessibleElement window;
        platform::Rect frame;
        platform::Rect cgBounds;
    };
    // A window in pseudo full screen.
    struct Saved {
        platform::AccessibleElement window;
        platform::Rect frame;  // zero when it entered from native full screen
        uint32_t windowID = 0;
        int pid = 0;
        uint32_t displayID = 0;
        platform::Rect screenBounds;
        std::string bundleID;
        bool originUnknown = false;
    };

    static std::shared_ptr<MacFullScreenGuard> make(Environment environment);

    // --- state and lookups ---
    bool isWhitelisted(const std::optional<std::string>& bundleID, bool ignoringExclusions = false);
    void clearStaleStates();
    void clearPseudoState(const std::string& bundleID);
    bool isPseudoFullScreenWindow(uint32_t windowID, const std::optional<std::string>& bundleID);
    std::optional<platform::Rect> targetRect(const platform::Rect& frame);
    std::optional<uint32_t> findWindowID(int pid, const platform::Rect& frame);
    static std::string fmt(const platform::Rect& rect);
    // The staleness rule of one entry against its display's current bounds (empty when gone).
    static bool isStale(const Saved& entry, const platform::Rect& currentBounds, const std::set<uint32_t>& live);
    // The usable area of a display's bounds: none unless wider than 100 and taller than 130.
    static std::optional<platform::Rect> usableArea(const platform::Rect& bounds);
    // The frame a restore puts a window at: the remembered one, or a default window when that
    // is unknown or was itself a full-screen frame.
    static platform::Rect restoreFrame(const Saved& entry, const platform::Rect& displayBounds, bool* usedDefault);
    // "w<number>", or "p<pid>" for a window without a number.
    static std::string gateKey(const Hit& hit);
    std::vector<Saved> savedEntries();

    // --- entering ---
    void enter(const Hit& hit, const std::string& reason, bool keepExistingState);
    bool shouldSkipDuplicateEnter(const Hit& hit, const std::string& reason);
    void enterPseudoFullScreenAfterVideoExit(const std::string& bundleID, int pid);

    // --- the green button, Escape and restore ---
    bool handleZoomTap(platform::Point point);
    void restore(uint32_t windowID);
    bool handleEscape();

    // --- system changes and the rescue ---
    void onSystemChange(const std::string& reason);
    void forceRescue(const std::string& reason);
    void rescue(const std::string& reason);
    bool scanAndEnterFullScreenWindows(const std::string& reason, bool force, bool ignoringExclusions);
    void rescueFrontmostWindow(const std::string& reason, bool ignoringExclusions);

private:
    explicit MacFullScreenGuard(Environment environment);
    std::optional<platform::Rect> axFrame(platform::AccessibleElement window);
    std::optional<std::pair<platform::AccessibleElement, platform::Rect>> largestWindow(int pid);
    // A list entry's frame with its title bar.
    platform::Rect listFrame(const platform::WindowListEntry& entry);
    std::optional<platform::AccessibleElement> axWindow(int pid, const platform::Rect& bounds);
    void setFrame(platform::AccessibleElement window, const platform::Rect& rect);
    std::optional<uint32_t> displayID(const platform::Rect& frame);
    platform::Rect displayBounds(uint32_t id);
    std::optional<bool> readFullScreen(platform::AccessibleElement window);
    std::optional<std::string> bundleIDOf(int pid);
    std::string localizedName(int pid);
    std::vector<std::string> userExclusions();
    bool passesExclusions(const std::string& bundleID, bool ignoringExclusions);
    void worker(Hit hit, PseudoFullScreenSettle::Step entryStep, platform::Rect target);
    void requestCaptureRefresh();
    void sleep(double seconds) {
        if (env_.sleep) env_.sleep(seconds);
    }

    Environment env_;
    std::mutex lock_;
    std::map<uint32_t, Saved> saved_;
    double lastGuardAt_ = 0;
    std::mutex enterGateLock_;
    std::map<std::string, double> lastEnterAt_;
};
