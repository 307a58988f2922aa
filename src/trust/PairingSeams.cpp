#include "trust/PairingSeams.h"

namespace {

struct IdleHub final : PairingHubSeam {
    void sendToPeer(const LumaroMessage&) override {}
    void terminateSession(SessionTerminationReason, const std::string&) override {}
    void closePeerConnections() override {}
    void flushDeferredHandshake() override {}
};
struct NoSecondary final : SecondaryPairingSeam {
    void send(const LumaroMessage&) override {}
    void refreshTrust() override {}
};
struct IdleMenuBar final : MenuBarPanelSeam {
    void showPanelIfNeeded() override {}
};
struct SilentBeep final : SystemBeepSeam {
    void beep() override {}
};

template <class T, class Idle>
void fill(std::shared_ptr<T>& slot) {
    if (!slot) slot = std::make_shared<Idle>();
}

}  // namespace

PairingServices PairingServices::completed() const {
    PairingServices s = *this;
    fill<PairingHubSeam, IdleHub>(s.hub);
    fill<SecondaryPairingSeam, NoSecondary>(s.secondary);
    fill<MenuBarPanelSeam, IdleMenuBar>(s.menuBar);
    fill<SystemBeepSeam, SilentBeep>(s.beep);
    return s;
}
