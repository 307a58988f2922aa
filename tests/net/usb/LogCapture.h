#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "support/TempHome.h"

// Turns the diagnostic log on for one test, into a temporary home, and keeps the texts of the
// lines it prints (without the "[Lumaro][Gesture] " prefix). The lines arrive when the
// executor runs the log's queue.
class LogCapture {
  public:
    LogCapture(const platform::Clock& clock, platform::Executor& executor) {
        LumaroGestureLog::resetForTesting(
            {home_.path(), true, &clock, &executor, [this](std::string_view line) {
                 constexpr std::string_view prefix = "[Lumaro][Gesture] ";
                 if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
                 lines.emplace_back(line);
             }});
    }
    ~LogCapture() { LumaroGestureLog::resetToProcessDefaults(); }

    std::vector<std::string> lines;

    size_t count(std::string_view text) const {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    size_t countStartingWith(std::string_view prefix) const {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return std::string_view(l).substr(0, prefix.size()) == prefix;
        }));
    }

    // Every line, one a line, for a failure message.
    std::string dump() const {
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }

  private:
    TempHome home_;
};
