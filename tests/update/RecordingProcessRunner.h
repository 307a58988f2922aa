#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace update {

// Runs every child through the real runner and keeps each one's program and arguments, so a
// test can tell which tools ran and in which order.
class RecordingProcessRunner final : public platform::ProcessRunner {
public:
    explicit RecordingProcessRunner(platform::ProcessRunner& real) : real_(real) {}

    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(request.arguments);
        }
        return real_.run(request);
    }

    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The runs whose program is `tool`, by its full path or its last path component.
    size_t runsOf(const std::string& tool) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& arguments) {
            if (arguments.empty()) return false;
            const std::string& program = arguments.front();
            const auto slash = program.rfind('/');
            return program == tool || (slash != std::string::npos && program.substr(slash + 1) == tool);
        }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    platform::ProcessRunner& real_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace update
