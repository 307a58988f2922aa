/*
 * Appends each text to a list in call order; one mutex guards every access, so threads may log
 * while a test reads.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "helper/HelperLog.h"

namespace corvix {

// Keeps every logged text (without its stamp) for a test to look at.
class RecordingHelperLog final : public HelperLog {
public:
    void log(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    // Returns a copy, since a reference would outlive the lock.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Matches a whole entry, not part of one.
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace corvix
