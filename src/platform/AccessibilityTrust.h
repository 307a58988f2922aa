#pragma once

#include <atomic>

namespace platform {

// Whether the system lets this app post synthesised input and work on other apps' windows.
// On X11 that is the XTest extension on the open display; without a display nothing is trusted.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // Asked of the system on each call; any thread.
    virtual bool isProcessTrusted() = 0;
    // Asks the system to offer the user its grant prompt, where it has one.
    virtual void promptForTrust() {}
};

// No display: nothing is trusted.
class UntrustedAccessibility final : public AccessibilityTrust {
public:
    bool isProcessTrusted() override { return false; }
};

// Tests: a switch, and a count of the system queries and prompts.
class SimAccessibilityTrust final : public AccessibilityTrust {
public:
    explicit SimAccessibilityTrust(bool trusted = false) : trusted_(trusted) {}
    bool isProcessTrusted() override {
        queries_.fetch_add(1);
        return trusted_.load();
    }
    void promptForTrust() override { prompts_.fetch_add(1); }

    void setTrusted(bool trusted) { trusted_.store(trusted); }
    int queries() const { return queries_.load(); }
    int prompts() const { return prompts_.load(); }

private:
    std::atomic<bool> trusted_;
    std::atomic<int> queries_{0};
    std::atomic<int> prompts_{0};
};

}  // namespace platform
