#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Geometry.h"

// The window rules a finger on the streamed screen runs through before anything asks the
// accessibility side: which window lies under it, whether one of our own is covered, where a
// dragged window may go. Points are global display points (y downward); window lists are front
// to back. Containment is the window system's half-open test.

// Whether one of our own windows is the one on top at a point.
struct OwnWindowZOrderPolicy {
    struct Entry {
        int64_t ownerPID = 0;
        int64_t windowNumber = 0;
        int64_t layer = 0;
        double alpha = 1;
        std::string ownerName;
        platform::Rect frame;
        bool operator==(const Entry&) const = default;
    };
    struct Result {
        enum class Kind { topmostOwn, coveredOwn, other };
        Kind kind = Kind::other;
        int64_t windowNumber = 0;             // topmostOwn
        std::string topmostOwnerName;         // coveredOwn: the window above ours
        platform::Rect topmostFrame;          // coveredOwn
        int64_t topmostLayer = 0;             // coveredOwn
        bool topmostFloatingContent = false;  // other
        bool operator==(const Result&) const = default;

        static Result topmostOwn(int64_t number) { return {Kind::topmostOwn, number, {}, {}, 0, false}; }
        static Result coveredOwn(std::string owner, platform::Rect frame, int64_t layer) {
            return {Kind::coveredOwn, 0, std::move(owner), frame, layer, false};
        }
        static Result other(bool floating) { return {Kind::other, 0, {}, {}, 0, floating}; }
    };
    static const std::vector<std::string>& nonInteractiveOverlays();
    static Result classify(platform::Point point, const std::vector<Entry>& windows, int64_t myPID);
};

// The geometric fast paths of the window grab: hot zones, plain content and the menu bar's
// status items, decided from the window list alone.
struct UniversalTouchFastPath {
    struct WindowSnapshot {
        int64_t ownerPID = 0;
        std::optional<std::string> bundleID;
        std::string ownerName;
        int64_t layer = 0;
        double alpha = 1;
        platform::Rect bounds;
        bool operator==(const WindowSnapshot&) const = default;
    };
    struct HotZoneScanDecision {
        enum class Kind { matchedWindow, occludedInterior, missNoAXFallback };
        Kind kind = Kind::missNoAXFallback;
        size_t index = 0;  // matchedWindow: into the list
        bool operator==(const HotZoneScanDecision&) const = default;
    };
    enum class StatusItemHit { ownStatusItem, otherStatusItem, none };
    // Whether the point lies on a resize handle of the window with these bounds.
    using HandleTest = std::function<bool(platform::Point, platform::Rect)>;

    static const std::vector<std::string>& ignoredOverlayOwners();
    static HotZoneScanDecision scanHotZone(platform::Point point, platform::Rect screen,
                                           const std::vector<WindowSnapshot>& windows, int64_t myPID,
                                           const HandleTest& hasHandle);
    static std::optional<platform::Rect> universalContentWindow(platform::Point point,
                                                                std::optional<platform::Point> startPoint,
                                                                const std::vector<WindowSnapshot>& windows,
                                                                int64_t myPID, double titleBand,
                                                                const HandleTest& hasHandle);
    static StatusItemHit classifyMenuBarStatusLayer(platform::Point point, const std::vector<WindowSnapshot>& windows,
                                                    int64_t myPID);
};

// A point in a window's content, below its title band and off its handles.
struct PlainContentPath {
    static bool accepts(platform::Point point, platform::Rect window, double titleBand, bool tooSmall, bool onHandle);
};

// The right end of the menu bar, where the system's own status items sit.
struct MenuBarRightExtrasPolicy {
    static constexpr double systemStatusRightWidth = 240;
    static bool isSystemStatusArea(platform::Point point, platform::Rect screen);
};

// Where a window moved or resized by a finger may go: never with its top above `minTopY`.
struct SidecarWindowMotionPolicy {
    struct ResizeFrame {
        std::optional<platform::Point> origin;  // none when only the size changes
        platform::Size size;
        bool operator==(const ResizeFrame&) const = default;
    };
    static platform::Point clampedMoveOrigin(platform::Point startOrigin, double dx, double dy, double minTopY);
    static ResizeFrame clampedResizeFrame(platform::Point startOrigin, platform::Size startSize, double dx, double dy,
                                          double widthSign, double heightSign, bool movesOriginX, bool movesOriginY,
                                          platform::Size minSize, double minTopY);
};
