#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Executor.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Subscription.h"
#include "ui/onboarding/MacOnboarding.h"
#include "ui/onboarding/MacOnboardingPermissions.h"
#include "ui/onboarding/OnboardingWindowHost.h"

// Owns the one onboarding window: makes it on first show, sizes and places it, polls the
// permissions once a second and closes on Escape while it is open, and hides it on close.
class MacOnboardingWindowController {
public:
    static constexpr double kWidth = OnboardingPage::kWidth;
    static constexpr double kMinimumInitialHeight = 520;
    // A fitting height below this means the content is not laid out yet.
    static constexpr double kMinimumFittingHeight = 200;
    static constexpr double kPollInterval = 1.0;
    static constexpr double kSnapshotDelay = 0.8;
    static constexpr uint16_t kEscapeKeyCode = 53;
    static constexpr platform::Rect kScreenlessFrame{0, 0, 1440, 900};
    // What the window keeps free of the screen's edges when it is shrunk to fit it.
    static constexpr double kScreenMargin = 8;
    static constexpr const char* kSnapshotName = "corvix-onboarding.png";

    struct Environment {
        // Null without a display: show() does nothing.
        OnboardingWindowHost* host = nullptr;
        MacOnboarding& onboarding;
        MacOnboardingPermissions& permissions;
        platform::Queue& mainQueue;
        // Null: no Escape.
        platform::LocalKeyMonitor* keys = nullptr;
        OnboardingPermissionActions actions;
        // Where a forced show writes the window's picture.
        std::string snapshotPath;
    };

    explicit MacOnboardingWindowController(Environment environment);
    ~MacOnboardingWindowController();

    // Main queue.
    void show();
    void close(bool markSeen);
    bool isVisible() const;

    bool isPolling() const { return pollTimer_.has_value(); }
    bool hasKeyMonitor() const { return static_cast<bool>(keyMonitor_); }
    std::optional<double> measuredHeight() const { return measuredHeight_; }

private:
    void makeWindow();
    // `size` no larger than the screen leaves inside its margins.
    platform::Size fitted(platform::Size size) const;
    void keepOnScreen();
    void fitHeight();
    void startPolling();
    void startKeyMonitor();
    void writeDebugSnapshot();
    OnboardingPage currentPage();
    // The page again, and the window's height with it, once the window is made.
    void redraw();

    Environment environment_;
    bool made_ = false;
    platform::Subscription keyMonitor_;
    std::optional<platform::CancelToken> pollTimer_;
    std::optional<double> measuredHeight_;
    // What the last card's action could not do, shown until another press.
    std::optional<std::string> actionNote_;
    platform::Subscription screenChanges_, accessibilityChanges_, networkChanges_, serviceChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
