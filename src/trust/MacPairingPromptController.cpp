#include "trust/MacPairingPromptController.h"

#include <mutex>

#include "core/log/SharedInstanceOrder.h"
#include "platform/IdleStandIns.h"
#include "platform/Runtime.h"
#include "trust/MacPairingCoordinator.h"

namespace {

struct NoWindow final : PairingPromptWindowSeam {
    void present() override {}
    void orderOut() override {}
};
struct NoWindows final : PairingPromptWindowFactorySeam {
    std::unique_ptr<PairingPromptWindowSeam> makeWindow(const std::string&) override {
        return std::make_unique<NoWindow>();
    }
};

std::mutex gSharedMutex;
// Set once the shared instance is made; a configure after that would go unread.
bool gSharedMade = false;
// Set by a configure, which may give no windows (no display) and no lock state.
bool gSharedConfigured = false;
std::shared_ptr<PairingPromptWindowFactorySeam> gSharedWindows;
std::shared_ptr<const platform::ScreenLockState> gSharedLock;

}  // namespace

MacPairingPromptController::MacPairingPromptController(std::shared_ptr<PairingPromptWindowFactorySeam> windows,
                                                       const platform::Clock& clock,
                                                       const platform::ScreenLockState& lock)
    : windows_(windows ? std::move(windows) : std::make_shared<NoWindows>()), clock_(clock), lock_(lock) {
    // Without a display nobody is shown the request.
    idle_stand_ins::noteIfMissing(windows, "MacPairingPromptController.windows");
}

void MacPairingPromptController::configureShared(std::shared_ptr<PairingPromptWindowFactorySeam> windows,
                                                 std::shared_ptr<const platform::ScreenLockState> screenLock) {
    std::lock_guard lock(gSharedMutex);
    // The controller reads its windows and lock state once, when it is made.
    if (gSharedMade) {
        shared_instance::configuredTooLate("MacPairingPromptController");
        return;
    }
    gSharedConfigured = true;
    gSharedWindows = std::move(windows);
    gSharedLock = std::move(screenLock);
}

std::shared_ptr<MacPairingPromptController> MacPairingPromptController::shared() {
    static const std::shared_ptr<MacPairingPromptController> instance = [] {
        std::lock_guard lock(gSharedMutex);
        gSharedMade = true;
        if (!gSharedConfigured) shared_instance::madeByDefault("MacPairingPromptController");
        return std::make_shared<MacPairingPromptController>(
            gSharedWindows, platform::Runtime::shared().clock,
            gSharedLock ? *gSharedLock : platform::UnknownScreenLockState::shared());
    }();
    return instance;
}

void MacPairingPromptController::show(const MacPairingCoordinator&) {
    if (!window_) window_ = windows_->makeWindow(MacPairingPromptModel::windowTitle());
    window_->present();
    visible_ = true;
}

void MacPairingPromptController::hide() {
    if (!window_) return;
    window_->orderOut();
    visible_ = false;
}

void MacPairingPromptController::hideIfIdle(const MacPairingCoordinator& coordinator) {
    if (coordinator.pendingRequests().get().empty()) hide();
}

MacPairingPromptModel MacPairingPromptController::model(const MacPairingCoordinator& coordinator) const {
    return MacPairingPromptModel::make(coordinator.pendingRequests().get(), clock_.absoluteTime(),
                                       lock_.isScreenLocked());
}

void MacPairingPromptController::allow(MacPairingCoordinator& coordinator, const MacPairingPromptModel& shown) {
    if (shown.request) coordinator.approve(shown.request->requestID);
}

void MacPairingPromptController::refuse(MacPairingCoordinator& coordinator, const MacPairingPromptModel& shown) {
    if (shown.request) coordinator.deny(shown.request->requestID);
}

void MacPairingPromptController::keyPressed(Key key, MacPairingCoordinator& coordinator,
                                            const MacPairingPromptModel& shown) {
    if (key == Key::escape) refuse(coordinator, shown);
}
