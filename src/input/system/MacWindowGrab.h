#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/pointer/policies/WindowGrabPolicies.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/Geometry.h"
#include "platform/KeyEvents.h"
#include "platform/LogThrottle.h"
#include "platform/WindowAccessibility.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"
#include "seams/InputSeams.h"

// A finger on the streamed screen and the windows under it: what lies there (a title bar,
// content, a Finder item, the desktop, the Dock or a menu bar, one of our own windows), presses
// on the menu bar, and the grab that moves a window by its title bar, resizes it from its hot
// zones or hands a press in its content to the app. Frames are written on one serial queue that
// only ever writes the newest wanted frame, so a slow app lags but never falls behind.
//
// Every entry may be called from the touch path, the display session's control handling, the
// input applier and both slots' sessions at once: the grab's state lives under one mutex that is
// never held across an accessibility request, a call into the applier or a log line; the hot-zone
// sizes are one atomic word; the pending write keeps its own lock.
class MacWindowGrab final : public MacWindowGrabSeam, public std::enable_shared_from_this<MacWindowGrab> {
public:
    enum class Handle { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };
    static const char* name(Handle handle);

    struct HotZoneConfig {
        double corner = 30;
        double edge = 22;
        bool operator==(const HotZoneConfig&) const = default;
    };

    using Region = MacWindowGrabSeam::Region;

    enum class Mode { resize, none, move, fileDrag };

    using MenuBarTarget = MacWindowGrabSeam::MenuBarPress;

    struct Environment {
        platform::Clock& clock;
        platform::Executor& executor;
        platform::WindowAccessibility& ax;
        platform::WindowList& windows;
        platform::Workspace& workspace;
        platform::Displays& displays;
        // Escape to the frontmost app, when a second press closes its menu.
        platform::KeyEventSink& keys;
        // The cached accessibility trust check.
        std::function<bool()> isTrustedCached;
        // None: no button is pressed, the main display stands for the streamed one and no
        // window is clickable.
        std::shared_ptr<MacDisplayInputApplierSeam> applier;
        // Whether the video full-screen mode is on; unset reads as off.
        std::function<bool()> videoFullScreenActive;
        int ownPID = 0;
    };

    static constexpr double kTitleBand = 44;
    static constexpr double kDeadZone = 0.25;
    static constexpr platform::Size kMinimumSize{240, 160};
    static constexpr double kMenuBarAllowance = 24;
    static constexpr double kSilenceLimit = 5;
    static constexpr double kElementTimeout = 0.12;
    static constexpr double kApplicationTimeout = 0.15;
    static constexpr double kMenuBarHitTimeout = 0.06;
    static constexpr double kMenuBarItemTimeout = 0.08;
    static constexpr double kMenuReclickWindow = 1.5;
    static constexpr int kFailuresToAbort = 3;
    static constexpr const char* applyQueueLabel = "lumaro.window.ax";
    static constexpr const char* probeQueueLabel = "com.lumaro.ax.probe";

    static std::shared_ptr<MacWindowGrab> make(Environment environment);

    // --- window lookups ---
    std::vector<UniversalTouchFastPath::WindowSnapshot> windowSnapshots(bool includeBundleID);
    std::optional<platform::Rect> screenFrame(platform::Point containing);
    OwnWindowZOrderPolicy::Result zOrderHit(platform::Point p);
    bool isTopmostOwnWindow(platform::Point p) override;
    bool isOwnWindow(platform::Point p) override;
    std::optional<int32_t> processID(platform::Point p) override;

    // --- accessibility primitives ---
    std::optional<platform::AccessibleElement> element(platform::Point p);
    std::optional<platform::AccessibleElement> windowElement(platform::AccessibleElement from);
    std::optional<platform::Rect> frame(platform::AccessibleElement of);
    std::optional<std::string> string(platform::AccessibleElement element, std::string_view attribute);
    bool isFullScreen(platform::AccessibleElement window, platform::Rect frame);
    bool isSystemChrome(platform::AccessibleElement element);
    bool isFileLike(platform::AccessibleElement element);
    std::optional<platform::AccessibleElement> axWindow(platform::Rect forCGWindowBounds, int pid);

    // --- hot zones ---
    void applyHotZoneConfig(uint8_t corner, uint8_t edge) override;
    HotZoneConfig hotZone() const;
    std::optional<Handle> hotZoneHandle(platform::Point near, platform::Rect in) const;
    std::optional<Handle> edgeHandle(platform::Point near, platform::Rect in) const { return hotZoneHandle(near, in); }

    // --- region classification ---
    Region region(platform::Point p) override;
    std::optional<platform::Rect> universalContentFastPath(platform::Point p,
                                                           std::optional<platform::Point> startPoint) override;
    std::optional<platform::Rect> plainContentFastPath(platform::Point p);
    std::optional<platform::Rect> browserContentFastPath(platform::Point p, std::optional<platform::Point> startPoint);
    void logProbeNoteAsync() override;
    void warmUpAX() override;

    // --- menu bar and system overlays ---
    bool isSystemMenuBar(platform::Point p) override;
    MenuBarWindow menuBarWindow(platform::Point p) override;
    MenuBarPress pressMenuBarItem(platform::Point p) override;
    bool isControlCenterPopover(platform::Point p) override;
    bool isFloatingInteractiveWindow(platform::Point p) override;

    // --- the grab ---
    void begin(platform::Point p, std::optional<platform::Point> judgingBy) override;
    bool beginResizeIfOnEdge(platform::Point p, std::optional<platform::Point> from) override;
    bool beginHotZoneResize(platform::Point p) override;
    struct HotZoneHit {
        platform::AccessibleElement window;
        Handle handle;
    };
    std::optional<HotZoneHit> hotZoneHit(platform::Point p);
    void update(platform::Point p) override;
    void end() override;
    void housekeeping() override;
    bool absorbsPointer() override;
    bool hotZoneActive() override;
    bool hotZoneMoved() override;
    bool refuseFullScreenResize(platform::AccessibleElement window, platform::Rect frame, const std::string& from);
    Mode mode();
    std::optional<Handle> resizeHandle();

    // --- coalesced writes ---
    void apply(platform::AccessibleElement window, std::optional<platform::Point> origin,
               std::optional<platform::Size> size);
    void noteSetResult(int error, const std::string& what);
    void suppressEnhancedUI(platform::AccessibleElement window);
    void restoreEnhancedUIAsync();
    bool abortRequested();

private:
    explicit MacWindowGrab(Environment environment);

    double mediaNow() const { return env_.clock.mediaTime(); }
    double absoluteNow() const { return env_.clock.absoluteTime(); }
    bool trusted() const { return env_.isTrustedCached && env_.isTrustedCached(); }
    void log(const std::string& text) const;
    void setTimeout(platform::AccessibleElement element, double seconds);
    std::optional<platform::Rect> readFrame(platform::AccessibleElement of);
    std::string roleOf(platform::AccessibleElement element);
    std::optional<std::string> bundleIDOf(int pid);
    bool hasHandle(platform::Point p, platform::Rect bounds) const { return hotZoneHandle(p, bounds).has_value(); }
    UniversalTouchFastPath::HandleTest handleTest() const;
    platform::Rect streamedDisplayBounds();
    bool menuBarHidden();
    std::optional<platform::Rect> clickableWindowFrame(platform::Point p);
    void pressLeftButton(bool down);
    // The first foreign window in the plain content walk; see `plainContentFastPath`.
    const platform::WindowListEntry* plainContentCandidate(const std::vector<platform::WindowListEntry>& list,
                                                           platform::Point p);
    void slowClassificationNote(double t0, double hit);
    bool throttledFastPathLine();
    void passThroughNote(const std::string& text);
    bool settableRefuses(platform::AccessibleElement window);

    // Anchors the grab on a window and sets its mode in one step; false when another start or
    // end came in since `generation` (the caller then leaves things as they are).
    bool commit(uint64_t generation, std::optional<platform::AccessibleElement> window, platform::Rect frame,
                platform::Point at, Mode mode, std::optional<Handle> handle, bool locked);
    // The first step of every start: ends what runs and stamps the activity clock; answers the
    // generation that the start commits against.
    uint64_t startAfresh();
    void failureReset();

    // The pending write, with `pendingLock_` held; true when a drain has to be queued.
    bool parkLocked(platform::AccessibleElement window, std::optional<platform::Point> origin,
                    std::optional<platform::Size> size);
    void queueDrain();
    void drain();

    const Environment env_;
    platform::QueuePtr applyQueue_;
    platform::QueuePtr probeQueue_;

    // The hot-zone sizes: corner in the high half, edge in the low one, whole points.
    std::atomic<uint32_t> hotZone_{(30u << 16) | 22u};

    // The grab's state.
    std::mutex mutex_;
    Mode mode_ = Mode::none;
    Handle handle_ = Handle::topLeft;
    std::optional<platform::AccessibleElement> window_;
    platform::Point startPoint_;
    platform::Point startOrigin_;
    platform::Size startSize_;
    platform::Point lastApplied_;
    double lastActivityAt_ = 0;
    bool hotZoneLocked_ = false;
    bool hotZoneDidMove_ = false;
    // The left button this grab pressed for the app and its end lifts: a file drag's.
    bool leftButtonHeld_ = false;
    // Bumped by every start that commits and every end, so a start that raced another one
    // never overwrites it.
    uint64_t generation_ = 0;
    std::optional<platform::AccessibleElement> lastHitElement_;
    std::optional<std::pair<std::string, double>> lastMenuPress_;
    std::optional<std::string> lastPassThroughNote_;
    platform::LogThrottle plainFastPathLog_{1};
    platform::LogThrottle regionCostLog_{1};
    platform::LogThrottle probeLog_{1};

    // The pending write and the failure accounting.
    std::mutex pendingLock_;
    std::optional<platform::AccessibleElement> pendingWindow_;
    std::optional<platform::Point> pendingOrigin_;
    std::optional<platform::Size> pendingSize_;
    bool drainScheduled_ = false;
    bool abortRequested_ = false;
    int positionFailures_ = 0;
    int sizeFailures_ = 0;
    std::optional<int> lastLoggedPositionError_;
    std::optional<int> lastLoggedSizeError_;

    // Touched only on the write queue.
    std::optional<platform::AccessibleElement> suppressedEnhancedUIApp_;
};
