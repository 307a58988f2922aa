/*
 * Keeps a sleep flag and records activity declarations and releases for a test to read back. A
 * declaration is recorded first, then either fails with the scripted status or gets a new id, and
 * it clears the sleep flag only if the test has enabled that.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/DisplayPower.h"

namespace platform {

// A display that a test puts to sleep; declarations are recorded and wake it only when the
// test says they do.
class SimDisplayPower final : public DisplayPower {
public:
    bool isDisplayAsleep() override {
        std::lock_guard lock(mutex_);
        return asleep_;
    }
    Declaration declareUserActivity(const std::string& name) override {
        std::lock_guard lock(mutex_);
        declared_.push_back(name);
        // The failure check comes before waking and numbering, so a failed declaration leaves the
        // sleep flag alone, uses up no id and answers 0 for it; successful ones count 1, 2, 3.
        if (failWith_ != 0) return {failWith_, 0};
        if (declarationWakes_) asleep_ = false;
        return {0, nextID_++};
    }
    void releaseAssertion(uint32_t id) override {
        std::lock_guard lock(mutex_);
        released_.push_back(id);
    }

    void setAsleep(bool asleep) {
        std::lock_guard lock(mutex_);
        asleep_ = asleep;
    }
    void setDeclarationWakes(bool wakes) { declarationWakes_ = wakes; }
    void setFailure(int32_t status) { failWith_ = status; }
    std::vector<std::string> declared() const {
        std::lock_guard lock(mutex_);
        return declared_;
    }
    std::vector<uint32_t> released() const {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    mutable std::mutex mutex_;
    bool asleep_ = false;
    bool declarationWakes_ = false;
    int32_t failWith_ = 0;
    uint32_t nextID_ = 1;
    std::vector<std::string> declared_;
    std::vector<uint32_t> released_;
};

}  // namespace platform
