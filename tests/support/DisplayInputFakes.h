/*
 * Provides in-memory neighbours for input tests: a test sets their public fields or setters, runs
 * the code under test, then reads what was recorded. The Scripted classes share one InputCallLog
 * by reference, which gives a single order across them, and the log must outlive them. Mouse
 * events are kept apart as whole values in RecordingMouseRoute, and the window list is plain data
 * behind a lock. Only some calls leave a note; the others are silent or just answer from a field.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/session/MacDisplayInputApplier.h"
#include "platform/PointerEvents.h"
#include "platform/WindowList.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/InputSeams.h"
#include "seams/SessionNeighbours.h"

// Scripted and recording neighbours of the display input applier. Calls are noted as short
// texts in one list, in order.
class InputCallLog {
public:
    // The text is taken by value and moved in under the lock, so calls from several threads end up
    // in one well-defined order.
    void note(std::string text) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(text));
    }
    // Returns a copy, so a test can walk through it while other threads go on adding notes.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares the whole text, arguments included: "grab.update" does not count an entry
    // "grab.update 12".
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& c : calls_) n += c == text;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The lock-screen router: keeps each event and answers what the test chose.
class RecordingMouseRoute final : public MouseRouteSeam {
public:
    // The event is stored and the answer read under one lock, so a setAnswer() from another thread
    // applies either wholly before or wholly after this event.
    std::string postMouse(const platform::MouseEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        return answer_;
    }
    std::vector<platform::MouseEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Only presses and releases, in order.
    std::vector<platform::MouseEvent> buttons() const {
        std::lock_guard lock(mutex_);
        std::vector<platform::MouseEvent> out;
        for (const auto& e : events_) {
            // Works on the numeric values of the event type: 1 to 4 are kept, while 0 or 5 is
            // dropped. Renumbering that enum would silently change what this returns.
            const int t = static_cast<int>(e.type);
            if (t >= 1 && t <= 4) out.push_back(e);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    void setAnswer(std::string answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::MouseEvent> events_;
    // The answer given until a test calls setAnswer(). clear() drops the events but keeps the
    // answer.
    std::string answer_ = "hid";
};

// A window list the test sets; none makes it unreadable.
class ListedWindows final : public platform::WindowList {
public:
    // An empty optional stands for a list that could not be read, while an empty vector is a
    // readable list without windows.
    std::optional<std::vector<platform::WindowListEntry>> onScreenWindows() override {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    platform::Rect mainDisplayBounds() override { return {0, 0, 1000, 800}; }
    void set(std::optional<std::vector<platform::WindowListEntry>> windows) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }

private:
    std::mutex mutex_;
    // Starts as a readable, empty list, so a test has to pass nullopt to set() to get the
    // unreadable case.
    std::optional<std::vector<platform::WindowListEntry>> windows_ = std::vector<platform::WindowListEntry>{};
};

// Answers the grab questions from its public fields and notes the calls that would change
// something. The plain queries leave no note, so they don't disturb the order a test compares.
class ScriptedWindowGrab final : public IdleWindowGrab {
public:
    explicit ScriptedWindowGrab(InputCallLog& log) : log_(log) {}
    bool isOwnWindow(platform::Point) override { return false; }
    void end() override { log_.note("grab.end"); }
    bool absorbsPointer() override { return absorbs; }
    // The cast cuts off the fraction and y is left out: a point at x 12.9 is noted as "grab.update
    // 12".
    void update(platform::Point p) override { log_.note("grab.update " + std::to_string(int(p.x))); }
    bool hotZoneActive() override { return hotZone; }
    // The comparison is strict. With a height of 24, y 23.9 is in the bar and 24 is not; with the
    // default of 0 no point at y 0 or below it on the screen is.
    bool isSystemMenuBar(platform::Point p) override { return p.y < menuBarHeight; }
    MenuBarPress pressMenuBarItem(platform::Point) override {
        log_.note("grab.pressMenuBarItem");
        return menuBarPress;
    }

    // The flags are atomic, so a test may flip them while another thread asks. The height and the
    // press result below are plain and should be set before such a thread runs.
    std::atomic<bool> absorbs{false};
    std::atomic<bool> hotZone{false};
    double menuBarHeight = 0;
    MenuBarPress menuBarPress = MenuBarPress::passThrough;

private:
    InputCallLog& log_;
};

// State set through setActive() and state set directly in the field are the same thing here, and
// neither leaves a note. Only leaving native full screen is logged.
class ScriptedVideoFullScreen final : public IdleVideoFullScreenMode {
public:
    explicit ScriptedVideoFullScreen(InputCallLog& log) : log_(log) {}
    void setActive(bool a) override { active = a; }
    bool isActive() const override { return active; }
    std::optional<Window> nativeFullScreenWindow(std::optional<uint32_t>, bool) override { return std::nullopt; }
    void onSystemChange(const std::string&) override {}
    bool pointIsOnPlayerControl(platform::Point) override { return onPlayerControl; }
    bool isInPlayerControlBand(platform::Point) override { return inControlBand; }
    void exitNativeFullScreen(const std::string& reason, bool park) override {
        // The suffix appears only when park is true: reason "x" gives "exitNativeFullScreen x
        // park" or "exitNativeFullScreen x".
        log_.note("exitNativeFullScreen " + reason + (park ? " park" : ""));
    }

    std::atomic<bool> active{false};
    std::atomic<bool> onPlayerControl{false};
    std::atomic<bool> inControlBand{false};

private:
    InputCallLog& log_;
};

// Only end() is noted. The other movements do nothing, so a test using this class sees when a
// touch drag was closed but not how it ran.
class ScriptedTouchDrag final : public MacTouchDragSeam {
public:
    explicit ScriptedTouchDrag(InputCallLog& log) : log_(log) {}
    void begin(float, float) override {}
    void hold(float, float) override {}
    void touchDown(float, float) override {}
    void touchUp(float, float) override {}
    void touchLock(float, float) override {}
    void doubleClick(float, float) override {}
    void tripleClick(float, float) override {}
    void nudgePointer(float, float) override {}
    void move(float, float, std::optional<double>, std::optional<double>, std::optional<double>) override {}
    void end() override { log_.note("touch.end"); }
    void cancel() override {}
    bool isScrollingNow() const override { return scrolling; }
    bool shouldSwallowClick() override { return swallow; }

    std::atomic<bool> scrolling{false};
    std::atomic<bool> swallow{false};

private:
    InputCallLog& log_;
};

// Closing and stopping calls are noted under a "scroll." prefix, which lets a test check their
// order against "touch.end" and "grab.end" in the same log. The calls do not change the two flags,
// so a gesture stays open until the test clears it.
class ScriptedScrolling final : public DisplayScrollingSeam {
public:
    explicit ScriptedScrolling(InputCallLog& log) : log_(log) {}
    bool hasOpenScrollGesture() override { return openGesture; }
    void closeOpenGesturesBeforeCursorEscape() override { log_.note("scroll.closeOpenGestures"); }
    bool isPointerScrollingNow() override { return scrolling; }
    void abortTouchScrollSessionForEdgeEscape() override { log_.note("scroll.abortTouchScroll"); }
    void releaseAll() override { log_.note("scroll.releaseAll"); }
    // The flag is written as a digit, so a closing cancel reads "scroll.cancelMomentum 1".
    void cancelMomentum(bool close) override { log_.note(std::string("scroll.cancelMomentum ") + (close ? "1" : "0")); }
    void stopTouchScroll() override { log_.note("scroll.stopTouchScroll"); }

    std::atomic<bool> openGesture{false};
    std::atomic<bool> scrolling{false};

private:
    InputCallLog& log_;
};

class ScriptedInputSide final : public DisplayInputSideSeam {
public:
    explicit ScriptedInputSide(InputCallLog& log) : log_(log) {}
    void togglePanelFromRemoteClick(platform::Point) override { log_.note("togglePanel"); }
    // The tap is noted whether or not it is taken; takesZoomTap decides only the answer, and by
    // default the tap is declined.
    bool handleZoomTap(platform::Point) override {
        log_.note("handleZoomTap");
        return takesZoomTap;
    }
    std::atomic<bool> takesZoomTap{false};

private:
    InputCallLog& log_;
};
