#include "trust/MacPairingPromptController.h"

#include "platform/IdleStandIns.h"
#include "trust/MacPairingCoordinator.h"

namespace {

struct NoWindow final : PairingPromptWindowSeam {
    void present() override {}
    void orderOut() override {}
    void refresh() override {}
};
struct NoWindows final : PairingPromptWindowFactorySeam {
    std::unique_ptr<PairingPromptWindowSeam> makeWindow(const std::string&) override {
        return std::make_unique<NoWindow>();
    }
};

// A prompt without a session has no lock to read.
const platform::UnknownScreenLockState& neverLocked() {
    // Static because the controller keeps only a reference to its lock, so this object must
    // outlive each windowless controller.
    static const platform::UnknownScreenLockState state;
    return state;
}

}  // namespace

// A null factory is replaced by one making inert windows, so show can use windows_ unchecked. The
// clock and lock are held by reference and must outlive the controller.
MacPairingPromptController::MacPairingPromptController(std::shared_ptr<PairingPromptWindowFactorySeam> windows,
                                                       const platform::Clock& clock,
                                                       const platform::ScreenLockState& lock)
    : windows_(windows ? windows : std::make_shared<NoWindows>()), clock_(clock), lock_(lock) {
    // Without a display nobody is shown the request. Read from the argument, which is kept.
    idle_stand_ins::noteIfMissing(windows, "MacPairingPromptController.windows");
}

// Chosen where no display exists, so not a gap the start-up line names.
std::shared_ptr<MacPairingPromptController> MacPairingPromptController::windowless(const platform::Clock& clock) {
    return std::make_shared<MacPairingPromptController>(std::make_shared<NoWindows>(), clock, neverLocked());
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

void MacPairingPromptController::refresh() {
    if (window_ && visible_) window_->refresh();
}

void MacPairingPromptController::hideIfIdle(const MacPairingCoordinator& coordinator) {
    // This tests the unfiltered list, so an expired ticket still in it keeps the window up, while
    // model() already leaves that ticket out.
    if (coordinator.pendingRequests().get().empty()) hide();
}

MacPairingPromptModel MacPairingPromptController::model(const MacPairingCoordinator& coordinator) const {
    auto pending = coordinator.pendingRequests().get();
    // A request whose minute is over is gone for the user, also before the coordinator's sweep.
    const double now = clock_.absoluteTime();
    // Erases from a local copy, so the coordinator's tickets stay. The bound is inclusive: a
    // ticket with expiresAt 100 is gone at now 100.
    std::erase_if(pending, [now](const MacPairingPromptModel::Ticket& t) { return t.expiresAt <= now; });
    std::optional<std::string> pairedName;
    if (!pending.empty()) {
        // Looked up after the erase, so the name belongs to the same front request that make()
        // will display.
        if (const auto paired = coordinator.pairedUnderOtherKey(pending.front().card)) pairedName = paired->displayName;
    }
    return MacPairingPromptModel::make(pending, now, lock_.isScreenLocked(), pairedName);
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
