#include "ui/onboarding/MacOnboardingWindowController.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"

MacOnboardingWindowController::MacOnboardingWindowController(Environment environment)
    : environment_(std::move(environment)) {
    // Every published change redraws the window's page.
    auto redraw = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) this->redraw();
    };
    screenChanges_ = environment_.permissions.screenCapture().subscribe([redraw](bool) { redraw(); });
    accessibilityChanges_ = environment_.permissions.accessibility().subscribe([redraw](bool) { redraw(); });
    networkChanges_ = environment_.permissions.localNetwork().subscribe(
        [redraw](MacOnboardingPermissions::LocalNetwork) { redraw(); });
    serviceChanges_ = environment_.permissions.localNetworkServiceMissing().subscribe([redraw](bool) { redraw(); });
}

MacOnboardingWindowController::~MacOnboardingWindowController() {
    *alive_ = false;
    if (pollTimer_) pollTimer_->cancel();
}

void MacOnboardingWindowController::redraw() {
    if (!made_ || !environment_.host) return;
    environment_.host->update(currentPage());
    // A page redrawn while open (the first poll right after opening, a permission turned on)
    // can wrap its texts over more lines; the window grows with it rather than cutting them.
    if (environment_.host->isVisible()) fitHeight();
}

OnboardingPage MacOnboardingWindowController::currentPage() {
    return makeOnboardingPage(OnboardingPermissionValues::of(environment_.permissions), actionNote_);
}

bool MacOnboardingWindowController::isVisible() const {
    return made_ && environment_.host && environment_.host->isVisible();
}

void MacOnboardingWindowController::makeWindow() {
    auto* host = environment_.host;
    std::weak_ptr<bool> alive = alive_;
    OnboardingWindowHost::Content content;
    content.page = currentPage();
    content.pressCard = [this, alive](OnboardingItem item) {
        if (alive.expired()) return;
        auto note = performOnboardingCardAction(item, environment_.actions);
        if (note == actionNote_) return;
        actionNote_ = std::move(note);
        redraw();
    };
    content.restart = [this, alive] {
        if (!alive.expired()) environment_.onboarding.relaunch();
    };
    content.close = [this, alive] {
        if (!alive.expired()) close(true);
    };
    host->make(std::move(content));
    const double initial = std::max(host->fittingHeight(kWidth), kMinimumInitialHeight);
    measuredHeight_ = initial;
    host->setContentSize(fitted({kWidth, initial}));
    made_ = true;
}

platform::Size MacOnboardingWindowController::fitted(platform::Size size) const {
    // A screen smaller than the page (a scaled desktop) gets the window shrunk to it: the page
    // scrolls inside, and the title and the footer's button stay on the screen.
    const auto screen = environment_.host->visibleFrame();
    if (!screen) return size;
    return {std::max(1.0, std::min(size.width, screen->width - 2 * kScreenMargin)),
            std::max(1.0, std::min(size.height, screen->height - 2 * kScreenMargin))};
}

void MacOnboardingWindowController::fitHeight() {
    auto* host = environment_.host;
    const double fitting = host->fittingHeight(kWidth);
    if (fitting >= kMinimumFittingHeight) {
        measuredHeight_ = fitting;
        host->setContentSize(fitted({kWidth, fitting}));
    } else {
        // The size it has, shrunk to a screen that changed meanwhile.
        const platform::Rect frame = host->frame();
        const platform::Size kept = fitted({frame.width, frame.height});
        if (kept.width != frame.width || kept.height != frame.height) host->setContentSize(kept);
    }
    keepOnScreen();
}

void MacOnboardingWindowController::keepOnScreen() {
    auto* host = environment_.host;
    const auto screen = host->visibleFrame();
    const platform::Rect frame = host->frame();
    // A window never placed yet is centred by the show; one placed is kept wholly on the
    // screen, where a taller page or a smaller screen would push it over an edge.
    if (!screen || (frame.x == 0 && frame.y == 0)) return;
    const double x = std::max(screen->x, std::min(frame.x, screen->x + screen->width - frame.width));
    const double y = std::max(screen->y, std::min(frame.y, screen->y + screen->height - frame.height));
    if (x != frame.x || y != frame.y) host->setOrigin({x, y});
}

void MacOnboardingWindowController::show() {
    auto* host = environment_.host;
    if (!host) return;
    if (!made_) makeWindow();

    fitHeight();

    // Only a window never placed sits exactly at the origin; one the user moved stays put.
    const platform::Rect frame = host->frame();
    if (frame.x == 0 && frame.y == 0) {
        const platform::Rect screen = host->visibleFrame().value_or(kScreenlessFrame);
        host->setOrigin(
            {screen.x + screen.width / 2 - frame.width / 2, screen.y + screen.height / 2 - frame.height / 2});
    }

    host->makeKeyAndOrderFront();
    startPolling();
    startKeyMonitor();
    host->activateApplication();

    const platform::Rect shown = host->frame();
    LumaroGestureLog::write("引导：窗口已打开 " + std::to_string(static_cast<int64_t>(shown.width)) + "×" +
                            std::to_string(static_cast<int64_t>(shown.height)) + "（内容需求 " +
                            std::to_string(static_cast<int64_t>(host->fittingHeight(kWidth))) + "）");

    if (environment_.onboarding.forceRequested()) {
        std::weak_ptr<bool> alive = alive_;
        environment_.mainQueue.asyncAfter(kSnapshotDelay, [this, alive] {
            if (!alive.expired()) writeDebugSnapshot();
        });
    }
}

void MacOnboardingWindowController::startPolling() {
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
    environment_.permissions.refresh();
    std::weak_ptr<bool> alive = alive_;
    pollTimer_ = environment_.mainQueue.repeating(kPollInterval, [this, alive] {
        if (!alive.expired()) environment_.permissions.refresh();
    });
}

void MacOnboardingWindowController::startKeyMonitor() {
    if (keyMonitor_ || !environment_.keys) return;
    std::weak_ptr<bool> alive = alive_;
    // Escape in any of our windows closes the onboarding and goes no further; every other
    // key passes on.
    keyMonitor_ = environment_.keys->installConsuming([this, alive](uint16_t keyCode) {
        if (keyCode != kEscapeKeyCode || alive.expired()) return false;
        close(true);
        return true;
    });
}

void MacOnboardingWindowController::close(bool markSeen) {
    if (markSeen) environment_.onboarding.markSeen();
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
    keyMonitor_.cancel();
    if (made_ && environment_.host) environment_.host->orderOut();
}

void MacOnboardingWindowController::writeDebugSnapshot() {
    if (!made_ || !environment_.host || environment_.snapshotPath.empty()) return;
    auto png = environment_.host->snapshotPng();
    if (!png || png->empty()) return;
    const std::string& path = environment_.snapshotPath;
    // A temporary file made exclusively beside it, then renamed: a link planted at the name
    // is replaced, never followed.
    errno = 0;
    if (platform::files::atomicWrite(path, *png, 0644)) {
        LumaroGestureLog::write("引导：调试快照已写入 " + path);
    } else {
        const int code = errno;
        LumaroGestureLog::write(std::string("引导：调试快照写入失败 ") + std::strerror(code != 0 ? code : EIO));
    }
}
