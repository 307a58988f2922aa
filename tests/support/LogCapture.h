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
    // On a clock and executor of its own, run whenever the lines are read.
    LogCapture() : LogCapture(nullptr, nullptr) {}
    // On the test's clock and executor: the lines arrive when the test runs that executor.
    LogCapture(const platform::Clock& clock, platform::Executor& executor) : LogCapture(&clock, &executor) {}
    ~LogCapture() {
        if (ownsExecutor_) executor_.runUntilIdle();
        LumaroGestureLog::resetToProcessDefaults();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The temporary home that HOME points at while the capture lives.
    const TempHome& home() const { return home_; }

    const std::vector<std::string>& lines() {
        if (ownsExecutor_) executor_.runUntilIdle();
        return lines_;
    }
    void clear() { lines_.clear(); }
    // Debug logging off, as for most users: only the lines written whatever the setting (forced)
    // arrive from here on.
    void switchDebugOff() { reset(false); }

    size_t count(std::string_view text) {
        const auto& all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }
    size_t countStartingWith(std::string_view prefix) {
        return countWhere([&](std::string_view l) { return l.substr(0, prefix.size()) == prefix; });
    }
    size_t countContaining(std::string_view needle) {
        return countWhere([&](std::string_view l) { return l.find(needle) != l.npos; });
    }

    // Every line, one a line, for a failure message.
    std::string dump() {
        std::string out;
        for (const auto& line : lines()) out += line + "\n";
        return out;
    }

private:
    LogCapture(const platform::Clock* clock, platform::Executor* executor)
        : ownsExecutor_(executor == nullptr), clockUsed_(clock), executorUsed_(executor) {
        reset(true);
    }
    void reset(bool debug) {
        LumaroGestureLog::resetForTesting({home_.path(), debug, clockUsed_ ? clockUsed_ : &clock_,
                                           executorUsed_ ? executorUsed_ : &executor_, [this](std::string_view line) {
                                               constexpr std::string_view prefix = "[Lumaro][Gesture] ";
                                               if (line.substr(0, prefix.size()) == prefix) {
                                                   line.remove_prefix(prefix.size());
                                               }
                                               lines_.emplace_back(line);
                                           }});
    }

    template <class Predicate>
    size_t countWhere(Predicate matches) {
        const auto& all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return matches(l); }));
    }

    TempHome home_;
    platform::TestClock clock_;
    platform::VirtualExecutor executor_{clock_};
    const bool ownsExecutor_;
    const platform::Clock* clockUsed_ = nullptr;
    platform::Executor* executorUsed_ = nullptr;
    std::vector<std::string> lines_;
};
