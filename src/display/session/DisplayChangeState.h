#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The display-change rebuild's bookkeeping of one session: notifications merged since they were
// last taken, the screen key the running capture was built for, and whether a rebuild is
// running. Every operation is atomic, so it may be called from any thread (a rebuild's restart
// finishes off the main queue).
class DisplayChangeState {
public:
    int takeMerged() {
        std::lock_guard lock(mutex_);
        return std::exchange(merged_, 0);
    }
    std::pair<std::optional<std::string>, bool> snapshot() const {
        std::lock_guard lock(mutex_);
        return {lastBuiltKey_, rebuilding_};
    }
    void markRebuilding(const std::string& key) {
        std::lock_guard lock(mutex_);
        lastBuiltKey_ = key;
        rebuilding_ = true;
    }
    int bumpMerged() {
        std::lock_guard lock(mutex_);
        return ++merged_;
    }
    // Leaves the count for the follow-up pass that takes it.
    int finishRebuild() {
        std::lock_guard lock(mutex_);
        rebuilding_ = false;
        return merged_;
    }
    void noteBuiltKey(const std::string& key) {
        std::lock_guard lock(mutex_);
        lastBuiltKey_ = key;
    }

private:
    mutable std::mutex mutex_;
    int merged_ = 0;
    std::optional<std::string> lastBuiltKey_;
    bool rebuilding_ = false;
};
