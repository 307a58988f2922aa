/*
 * Builds a keyboard controller from simulated parts and lets a test press keys, move virtual time
 * and read back what was posted or logged. The controller is created on first use, so a test can
 * set the flags and preferences before its first key. After each key the executor is drained, so
 * the resulting strokes can be checked as soon as the call returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/system/KeyboardController.h"
#include "platform/Settings.h"
#include "platform/sim/FixedModifierState.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// The keyboard controller on a virtual clock with a recording sink and the log captured.
class KeyboardFixture : public ::testing::Test {
protected:
    using Stroke = platform::KeyStroke;
    static constexpr uint64_t kShift = 0x20000;

    KeyboardFixture() {
        // Strokes are stamped with the time since the fixture was built, not with the raw uptime.
        sink.setClock([this] { return clock.uptime() - start; });
    }

    std::shared_ptr<KeyboardController>& controller() {
        // The lambdas read trusted, escapeConsumed and rtts through this, so a test can still
        // change them after the controller exists.
        if (!keyboard) {
            keyboard =
                KeyboardController::make({clock, executor, sink, systemFlags, preferences, [this] { return trusted; },
                                          [this] { return escapeConsumed; }, [this] { ++wakeNotes; },
                                          [this] { ++toggles; }, [this] { return rtts; }, false, keyTrace});
            executor.runUntilIdle();
        }
        return keyboard;
    }
    void key(uint16_t usage, bool down) {
        controller()->handle(usage, down);
        executor.runUntilIdle();
    }
    void tap(uint16_t usage) {
        key(usage, true);
        key(usage, false);
    }
    void advance(double seconds) { executor.advance(seconds); }
    // Posted strokes since the last call.
    std::vector<Stroke> take() {
        auto all = sink.strokes();
        // seen is the number of strokes earlier calls covered: with 5 recorded and seen at 3, the
        // last 2 come back. downsOf ignores it and counts the whole recording.
        std::vector<Stroke> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }
    size_t downsOf(uint16_t code) {
        size_t n = 0;
        for (const auto& s : sink.strokes()) n += (s.keyCode == code && s.isDown) ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines(const std::string& containing) {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            if (l.find(containing) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    const double start = clock.uptime();
    platform::RecordingKeyEventSink sink;
    platform::FixedModifierState systemFlags;
    platform::MemorySettings preferences;
    bool trusted = true;
    bool escapeConsumed = false;
    bool keyTrace = true;
    int wakeNotes = 0;
    int toggles = 0;
    std::vector<double> rtts;
    std::shared_ptr<KeyboardController> keyboard;
    size_t seen = 0;
};
