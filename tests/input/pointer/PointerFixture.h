/*
 * Builds a PointerController whose surroundings are all fakes, so a test can call it, advance the
 * virtual executor and read what reached the recording sink. The clock is shared by the
 * controller, the executor, the log and the axis lock, and time moves only when a test advances
 * it. The fakes stay reachable as members, so their answers can be changed in the middle of a
 * test.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "input/pointer/PointerController.h"
#include "platform/Displays.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/ScriptedWindowAccessibility.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// The driver on a virtual clock, posting into a recording sink, on a 1440 × 900 main display
// with the edge guard 3.
class PointerFixture : public ::testing::Test {
protected:
    class OwnWindows : public IdleWindowGrab {
    public:
        bool isOwnWindow(platform::Point) override { return own; }
        bool own = false;
    };

    // The scroll path's neighbours: the activity clock, the display's left button, media gestures.
    class Neighbours : public MacUserActivitySeam, public IdleInputApplier, public MacMediaGestureSeam {
    public:
        // Keeps each reported delta in order, so a test can check which scrolls counted as user
        // activity.
        void noteScroll(float dx, float dy) override { noted.emplace_back(dx, dy); }
        bool leftButtonIsDown() const override { return leftDown; }
        bool routeScroll(float, float) override { return media; }
        std::vector<std::pair<float, float>> noted;
        bool leftDown = false;
        bool media = false;
    };

    // The environment takes plain pointers to the clock, executor and settings, which must
    // therefore outlive the controller. The lambdas read `trusted` and `frontmost` when called, so
    // a later change takes effect. One Neighbours object serves three seams.
    PointerFixture() {
        PointerController::Environment env;
        env.clock = &clock;
        env.executor = &executor;
        env.sink = sink;
        env.displays = displays;
        env.accessibility = ax;
        env.windowGrab = ownWindows;
        env.isTrustedCached = [this] { return trusted; };
        env.ownPid = kOwnPid;
        env.edgeGuard = 3;
        env.settings = &settings;
        env.activity = neighbours;
        env.displayInput = neighbours;
        env.mediaGesture = neighbours;
        env.axisLock = axisLock;
        env.frontmostAppName = [this] { return frontmost; };
        pointer = PointerController::make(std::move(env));
    }
    // The controller goes first, then the work still queued runs while the clock, sink and other
    // fakes it may use exist.
    ~PointerFixture() override {
        pointer.reset();
        executor.runUntilIdle();
    }

    std::vector<platform::MouseEvent> events() const {
        std::vector<platform::MouseEvent> out;
        for (const auto& p : sink->posted()) out.push_back(p.event);
        return out;
    }
    std::vector<platform::MouseEventType> types() const {
        std::vector<platform::MouseEventType> out;
        for (const auto& p : sink->posted()) out.push_back(p.event.type);
        return out;
    }
    // Moves the pointer to rest at a point by one move from a known cursor.
    void restAt(platform::Point p) {
        pointer->resync();
        // The cursor starts left of the target by the distance the move will cover. 600 points per
        // second is 1.25 times the speed of gain 1, so 10 points become 10 × 1.25^0.35, about
        // 10.81, and a target x of 700 starts from 689.19.
        sink->setCursor(platform::Point{p.x - 10 * kGain10, p.y});
        pointer->move(10, 0);
        // One second lets the motion settle and puts a pause before the test's own first move.
        executor.advance(1.0);
        sink->clear();
    }

    static constexpr int kOwnPid = 4242;
    // The gain of a single 10-point move after a rest: 600 points per second.
    static inline const double kGain10 = std::pow(1.25, 0.35);

    // Members are built in this order, and the executor, log and axis lock each take the clock, so
    // it has to come first.
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<platform::RecordingPointerEventSink> sink = std::make_shared<platform::RecordingPointerEventSink>();
    std::shared_ptr<platform::FixedDisplays> displays = std::make_shared<platform::FixedDisplays>();
    std::shared_ptr<platform::ScriptedWindowAccessibility> ax =
        std::make_shared<platform::ScriptedWindowAccessibility>();
    std::shared_ptr<OwnWindows> ownWindows = std::make_shared<OwnWindows>();
    bool trusted = true;
    platform::MemorySettings settings;
    std::shared_ptr<Neighbours> neighbours = std::make_shared<Neighbours>();
    std::shared_ptr<MacScrollAxisLock> axisLock = std::make_shared<MacScrollAxisLock>(clock);
    std::string frontmost = "Finder";
    std::shared_ptr<PointerController> pointer;
};
