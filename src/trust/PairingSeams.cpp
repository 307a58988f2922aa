/*
 * Fills the empty slots of a service bundle with objects whose calls do nothing, so code holding
 * the completed bundle can call through each pointer without a null check. Services already
 * plugged in are kept as they are.
 */
#include "trust/PairingSeams.h"

#include <string_view>

#include "platform/IdleStandIns.h"

namespace {

struct IdleHub final : PairingHubSeam {
    void sendToPeer(const LumaroMessage&) override {}
    void terminateSession(SessionTerminationReason, const std::string&) override {}
    void closePeerConnections() override {}
    void flushDeferredHandshake() override {}
    void sendOn(PrimaryLink, const LumaroMessage&) override {}
    void closeLink(PrimaryLink) override {}
    void newcomerProvedPaired(PrimaryLink) override {}
};
struct NoSecondary final : SecondaryPairingSeam {
    void send(const LumaroMessage&) override {}
    void refreshTrust() override {}
    // With no second slot no key counts as proven, so a caller asking gets a plain no.
    bool holdsProvenKey(const std::string&, const std::string&) const override { return false; }
};
struct IdleMenuBar final : MenuBarPanelSeam {
    void showPanelIfNeeded() override {}
};
struct SilentBeep final : SystemBeepSeam {
    void beep() override {}
};

template <class T, class Idle>
void fill(std::shared_ptr<T>& slot, std::string_view name) {
    // This comes before the slot is filled, since afterwards a missing service could no longer be
    // told from a present one.
    idle_stand_ins::noteIfMissing(slot, name);
    if (!slot) slot = std::make_shared<Idle>();
}

}  // namespace

PairingServices PairingServices::completed() const {
    // The copy shares the services already set, and the bundle it was called on keeps its null
    // slots.
    PairingServices s = *this;
    fill<PairingHubSeam, IdleHub>(s.hub, "PairingServices.hub");
    fill<SecondaryPairingSeam, NoSecondary>(s.secondary, "PairingServices.secondary");
    fill<MenuBarPanelSeam, IdleMenuBar>(s.menuBar, "PairingServices.menuBar");
    fill<SystemBeepSeam, SilentBeep>(s.beep, "PairingServices.beep");
    return s;
}
