/*
 * Provides fakes that a touch interpreter can be run against without a real display, window system
 * or pointer driver. Tests set the public fields to script the answers and read the vectors to see
 * which calls came. Some calls also change the state that later queries report: a button press
 * shows in the left button's state, and a begun grab absorbs the pointer until it ends.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/pointer/MacTouchDrag.h"
#include "platform/Geometry.h"
#include "seams/InputSeams.h"

// Recording stand-ins for the interpreter's neighbours: a 1024 × 1024 display at the origin
// that maps normalised points linearly (so whole points are exact in 32-bit floats), a window grab whose answers a test
// scripts, the video full-screen mode, the transfer window and the pointer driver's scroll path.
namespace touch_fakes {

// One button call, with the place the pointer had been moved to by then. The defaulted comparison
// lets a test compare whole calls.
struct ButtonCall {
    uint8_t button;
    bool down;
    bool bypass;
    platform::Point at;
    bool operator==(const ButtonCall&) const = default;
};

class Applier final : public IdleInputApplier {
public:
    platform::Rect bounds{0, 0, 1024, 1024};
    bool leftDown = false;
    bool menuHidden = false;
    platform::Point last;
    std::vector<ButtonCall> buttons;
    std::vector<std::pair<platform::Point, bool>> moves;  // where, posted
    std::vector<std::pair<double, int64_t>> pushes;
    WindowUnder under;
    std::optional<platform::Rect> clickable;
    bool gestureActive = false;
    float gestureDY = 0;
    std::optional<platform::Point> gestureOrigin;
    // Every call in order, for the order of a move and a release.
    std::vector<std::string> trace;

    bool leftButtonIsDown() const override { return leftDown; }
    platform::Rect displayBounds() const override { return bounds; }
    // Input outside 0 to 1 is clamped to the display's edge, so an nx of 1.2 lands on x = 1024.
    // The reverse mapping below does not clamp.
    platform::Point point(float nx, float ny) const override {
        const auto c = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        return {bounds.x + c(nx) * bounds.width, bounds.y + c(ny) * bounds.height};
    }
    std::pair<float, float> normalized(platform::Point p) const override {
        return {static_cast<float>((p.x - bounds.x) / bounds.width),
                static_cast<float>((p.y - bounds.y) / bounds.height)};
    }
    // The position is taken over even when `post` is false. The flag is only recorded.
    void movePointer(float nx, float ny, bool post) override {
        last = point(nx, ny);
        moves.push_back({last, post});
        trace.push_back("move");
    }
    platform::Point lastGlobalPoint() const override { return last; }
    // Carries no position of its own, so it is recorded at the last moved-to point and a test must
    // move first. Only button 0 changes the left button's state. The trace says down or up but not
    // which button.
    void button(uint8_t b, bool down, bool bypass) override {
        buttons.push_back({b, down, bypass, last});
        if (b == 0) leftDown = down;
        trace.push_back(down ? "down" : "up");
    }
    bool menuBarIsHidden() override { return menuHidden; }
    // With the default bounds the band starts at y = 1024 − 1 − 24 = 999, and the top band below
    // reaches down to y = 48.
    bool isInBottomHotBand(platform::Point p) const override { return p.y >= bounds.y + bounds.height - 1 - 24; }
    bool isInTopHotBand(platform::Point p) const override { return p.y <= bounds.y + 48; }
    void pushPointerToBottomEdge(double x, int64_t pressure) override { pushes.push_back({x, pressure}); }
    WindowUnder windowUnder(platform::Point) override { return under; }
    // The point is ignored: one scripted rectangle answers for the whole display, and no rectangle
    // means no hit. The frame query below uses the same field, so the two agree.
    std::optional<ClickableWindowHit> clickableWindow(platform::Point) override {
        if (!clickable) return std::nullopt;
        return ClickableWindowHit{*clickable, 77};
    }
    std::optional<platform::Rect> clickableWindowFrame(platform::Point) override { return clickable; }
    void setScrollGestureActive(bool a) override { gestureActive = a; }
    void setScrollGestureDY(float dy) override { gestureDY = dy; }
    float scrollGestureDY() const override { return gestureDY; }
    void setScrollGestureOriginPoint(std::optional<platform::Point> p) override { gestureOrigin = p; }

    // Counts presses of button 0 only. Releases and other buttons add nothing.
    int presses() const {
        int n = 0;
        for (const auto& b : buttons) n += b.button == 0 && b.down;
        return n;
    }
};

class Grab final : public IdleWindowGrab {
public:
    // The place-dependent answers are functions, so a test can make them differ from point to
    // point. By default each point is plain content.
    std::function<Region::Kind(platform::Point)> regionAt = [](platform::Point) { return Region::Kind::content; };
    std::function<bool(platform::Point)> menuBar = [](platform::Point) { return false; };
    std::function<bool(platform::Point)> edge = [](platform::Point) { return false; };
    std::function<bool(platform::Point)> controlCenter = [](platform::Point) { return false; };
    std::optional<platform::Rect> fastPath;
    bool floating = false;
    // Decides whether `begin` takes hold. Set to false, it scripts a grab that is recorded but
    // does not absorb the pointer.
    bool holds = true;
    bool hot = false;
    bool moved = false;
    bool grabbing = false;
    int ends = 0;
    std::vector<platform::Point> updates;
    std::vector<std::pair<platform::Point, std::optional<platform::Point>>> begins;

    bool isOwnWindow(platform::Point) override { return false; }
    Region region(platform::Point p) override { return {regionAt(p), {}, {}}; }
    bool isSystemMenuBar(platform::Point p) override { return menuBar(p); }
    bool isControlCenterPopover(platform::Point p) override { return controlCenter(p); }
    // The answer is also stored, so a point off the edge clears an earlier grab.
    bool beginResizeIfOnEdge(platform::Point p, std::optional<platform::Point>) override {
        grabbing = edge(p);
        return grabbing;
    }
    // Succeeds at any point and marks the hot zone active, but leaves `grabbing` alone, so
    // absorbsPointer does not change. `moved` is set by the test itself.
    bool beginHotZoneResize(platform::Point) override {
        hot = true;
        return true;
    }
    bool hotZoneActive() override { return hot; }
    bool hotZoneMoved() override { return moved; }
    bool isFloatingInteractiveWindow(platform::Point) override { return floating; }
    std::optional<platform::Rect> universalContentFastPath(platform::Point, std::optional<platform::Point>) override {
        return fastPath;
    }
    void begin(platform::Point p, std::optional<platform::Point> judging) override {
        begins.push_back({p, judging});
        grabbing = holds;
    }
    bool absorbsPointer() override { return grabbing; }
    void update(platform::Point p) override { updates.push_back(p); }
    // Counts each call, even with no grab under way, and clears the three state flags. The
    // recorded begins and updates stay for the test to read.
    void end() override {
        ++ends;
        hot = moved = grabbing = false;
    }
};

class Video final : public IdleVideoFullScreenMode {
public:
    bool active = false;
    bool frontDedicated = false;
    std::string dedicatedBundle;
    std::vector<std::string> calls;
    bool isActive() const override { return active; }
    // Entering succeeds whatever the arguments are, and isActive reports it from then on until an
    // exit. The call is kept as text, for example "enter 12 some.id tap".
    bool enterVideoFullScreen(int32_t pid, const std::string& bundleID, const std::string& reason) override {
        calls.push_back("enter " + std::to_string(pid) + " " + bundleID + " " + reason);
        active = true;
        return true;
    }
    void exitNativeFullScreen(const std::string& reason, bool park) override {
        calls.push_back("exit " + reason + (park ? " park" : ""));
        active = false;
    }
    bool isDedicatedVideoPlayer(const std::string& bundleID) override { return bundleID == dedicatedBundle; }
    bool isFrontmostDedicatedVideoPlayer() override { return frontDedicated; }
    // The lower band starts at 1024 × 0.78 = 798.72 and the upper one ends at 102. The height is
    // written out here, so changing the applier's bounds does not move the bands.
    bool isInPlayerControlBand(platform::Point p) override { return p.y >= 1024 * 0.78 || p.y <= 102; }
};

class Transfer final : public TransferWindowControllerSeam {
public:
    bool over = false;
    std::vector<std::string> calls;
    bool isOverTransferWindow(platform::Point) override { return over; }
    void beginTranscriptScroll() override { calls.push_back("begin"); }
    // std::to_string writes six decimals, so a dy of 5 is recorded as "scroll 5.000000".
    void scrollTranscript(double dy) override { calls.push_back("scroll " + std::to_string(dy)); }
    void endTranscriptScroll() override { calls.push_back("end"); }
};

// The timing values stay optional, so a test can tell one that was left out from a zero. The tag
// is an owned string because the view passed in need not outlive the call.
struct ScrollCall {
    float dx, dy;
    bool skipAxisLock;
    std::string tag;
    std::optional<double> arrivalAt, sampleDt, batchGap;
};

// Scrolls, heartbeats and session calls go into separate lists. Order is kept within each list but
// not between them, so a test cannot read from here whether a scroll came before a session's end.
class Pointer final : public TouchPointerSeam {
public:
    std::vector<ScrollCall> scrolls;
    std::vector<std::optional<double>> heartbeats;  // their sampleDt
    std::vector<std::string> calls;
    void scroll(float dx, float dy, bool skip, std::string_view tag, std::optional<double> at, std::optional<double> dt,
                std::optional<double> gap) override {
        scrolls.push_back({dx, dy, skip, std::string(tag), at, dt, gap});
    }
    void touchHeartbeat(std::optional<double>, std::optional<double> dt, std::optional<double>) override {
        heartbeats.push_back(dt);
    }
    void beginTouchScrollSession() override { calls.push_back("beginSession"); }
    void endTouchScrollSession() override { calls.push_back("endSession"); }
    void abortTouchScrollSessionForEdgeEscape() override { calls.push_back("abort"); }
    void closeOpenGesturesBeforeCursorEscape() override { calls.push_back("close"); }
};

}  // namespace touch_fakes
