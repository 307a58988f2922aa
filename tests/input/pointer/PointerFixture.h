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
    class OwnWindows : public MacWindowGrabSeam {
    public:
        bool isOwnWindow(platform::Point) override { return own; }
        bool own = false;
    };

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
        pointer = PointerController::make(std::move(env));
    }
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
        sink->setCursor(platform::Point{p.x - 10 * kGain10, p.y});
        pointer->move(10, 0);
        executor.advance(1.0);
        sink->clear();
    }

    static constexpr int kOwnPid = 4242;
    // The gain of a single 10-point move after a rest: 600 points per second.
    static inline const double kGain10 = std::pow(1.25, 0.35);

    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<platform::RecordingPointerEventSink> sink =
        std::make_shared<platform::RecordingPointerEventSink>();
    std::shared_ptr<platform::FixedDisplays> displays = std::make_shared<platform::FixedDisplays>();
    std::shared_ptr<platform::ScriptedWindowAccessibility> ax =
        std::make_shared<platform::ScriptedWindowAccessibility>();
    std::shared_ptr<OwnWindows> ownWindows = std::make_shared<OwnWindows>();
    bool trusted = true;
    std::shared_ptr<PointerController> pointer;
};
