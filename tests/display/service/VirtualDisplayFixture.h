#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/service/MacVirtualDisplay.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/sim/SimDisplayArrangement.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// One virtual display on the simulated arrangement, beside a 1440 x 900 main display, on the
// virtual clock; its blocking waits move that clock.
class VirtualDisplayFixture : public ::testing::Test {
protected:
    void SetUp() override { sim->addDisplay(1, {0, 0, 1440, 900}, {{1440, 900, 2880, 1800, 60}}); }

    std::shared_ptr<MacVirtualDisplay> make(int slot = 0) {
        MacVirtualDisplay::Environment e{.slot = slot,
                                         .clock = clock,
                                         .executor = executor,
                                         .settings = settings,
                                         .displays = sim,
                                         .factory = sim,
                                         .blockFor = [this](double s) { clock.advance(s); }};
        return MacVirtualDisplay::make(std::move(e));
    }
    // A display that exists, past its guard loop.
    std::shared_ptr<MacVirtualDisplay> created(int slot = 0) {
        auto display = make(slot);
        EXPECT_TRUE(display->ensureExists());
        executor.advance(10.5);
        clearLogs();
        return display;
    }
    std::vector<std::string> linesContaining(const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& l : logs.lines()) {
            if (l.find(needle) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    // Takes the lines still on their way before forgetting them.
    void clearLogs() {
        logs.lines();
        logs.clear();
    }
    static platform::DisplayMode lowResolution(int w, int h) { return {w, h, w, h, 60}; }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs;
    platform::MemorySettings settings;
    std::shared_ptr<platform::SimDisplayArrangement> sim = std::make_shared<platform::SimDisplayArrangement>(&clock);
};
