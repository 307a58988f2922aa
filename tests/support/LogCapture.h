#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TempHome.h"

// Switches the diagnostic log on for one test and collects its lines (without the
// "[Lumaro][Gesture] " prefix) instead of printing them.
class LogCapture {
public:
    LogCapture() {
        LumaroGestureLog::resetForTesting(
            {home_.path(), true, &clock_, &executor_, [this](std::string_view line) {
                 constexpr std::string_view prefix = "[Lumaro][Gesture] ";
                 if (line.substr(0, prefix.size()) == prefix) {
                     line.remove_prefix(prefix.size());
                 }
                 lines_.emplace_back(line);
             }});
    }
    ~LogCapture() {
        executor_.runUntilIdle();
        LumaroGestureLog::resetToProcessDefaults();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The temporary home that HOME points at while the capture lives.
    const TempHome& home() const { return home_; }

    const std::vector<std::string>& lines() {
        executor_.runUntilIdle();
        return lines_;
    }
    size_t countContaining(std::string_view needle) {
        const auto& all = lines();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }

private:
    TempHome home_;
    platform::TestClock clock_;
    platform::VirtualExecutor executor_{clock_};
    std::vector<std::string> lines_;
};
