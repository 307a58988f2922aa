/*
 * Remembers at most one armed tile, so arming another replaces it.
 */
#include "core/smartpanel/SmartPanelConfirmGate.h"

SmartPanelConfirmGate::Decision SmartPanelConfirmGate::tap(const SmartShortcut& item, double now) {
    if (!item.isDestructive()) {
        armedID_.reset();
        return Decision::execute;
    }
    // A tile armed at 10.0 runs if tapped again at 12.5, but at 12.6 it is armed afresh.
    if (isArmed(item.id) && now - armedAt_ <= window) {
        armedID_.reset();
        return Decision::execute;
    }
    armedID_ = item.id;
    armedAt_ = now;
    return Decision::arm;
}

std::optional<double> SmartPanelConfirmGate::armedAge(double now) const {
    if (!armedID_) return std::nullopt;
    return now - armedAt_;
}

void SmartPanelConfirmGate::reset() {
    armedID_.reset();
    armedAt_ = 0;
}
