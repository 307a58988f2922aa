#include "app/PanelAssembly.h"

#include "app/AccessibilityPermission.h"
#include "app/BootAutoLock.h"
#include "app/LaunchAtLogin.h"
#include "app/LocalNetworkPermission.h"
#include "audio/MacAudioForwarder.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "net/MacServerManager.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/TrustStore.h"
#include "ui/panel/PanelModel.h"
#include "update/MacUpdateChecker.h"

namespace {

// Each call reaches the service's shared instance at the moment it is made: the panel is
// built on the first click, and a few services (the update checker, the display arrangement)
// come up late in start-up or not at all without a display.
class AppPanelServices final : public PanelServices {
  public:
    ConnectionState hubState() override { return hub().state().get(); }
    std::optional<SecondDevice> secondDevice() override {
        const auto info = hub().secondaryDevice().get();
        if (!info) return std::nullopt;
        return SecondDevice{info->deviceID, info->name};
    }
    void startHub() override { hub().start(); }
    std::string currentTransportLabel() override { return hub().currentTransportLabel(); }
    Addresses currentConnectableAddresses() override {
        const auto found = hub().currentConnectableAddresses();
        return {found.lan, found.overlay};
    }
    void disconnectSecondary() override { hub().disconnectSecondary(); }

    void startUSBPresenceMonitor() override { MacUsbmuxDialer::shared().startPresenceMonitor(); }
    bool isUSBPresent() override { return MacUsbmuxDialer::shared().isUSBPresent(); }

    void startAccessibilityMonitoring() override { AccessibilityPermission::shared().startMonitoring(); }
    void stopAccessibilityMonitoring() override { AccessibilityPermission::shared().stopMonitoring(); }
    void refreshLocalNetwork(bool force) override { LocalNetworkPermission::shared().refresh(force); }
    bool launchAtLoginEnabled() override { return LaunchAtLogin::shared().isEnabled(); }
    bool launchAtLoginRequiresApproval() override { return LaunchAtLogin::shared().requiresApprovalNow(); }
    bool bootAutoLockEnabled() override {
        const auto lock = BootAutoLock::sharedPointer();
        return lock && lock->isEnabled();
    }

    Phase pairingPhase() override { return pairing().phase().get(); }
    std::vector<Ticket> pendingRequests() override { return pairing().pendingRequests().get(); }
    double pairingNow() override { return pairing().now(); }
    std::optional<int> frontRequestRemainingSeconds() override {
        return pairing().frontRequestRemainingSeconds();
    }
    void tickPairing() override { pairing().tick(); }
    bool legacyDetected() override { return pairing().legacyDetected().get(); }
    bool pairingModeActive() override { return pairing().pairingModeActive().get(); }
    bool allowsPayload() override { return pairing().allowsPayload(); }
    LegacyPolicy legacyPolicy() override { return pairing().legacyPolicy(); }
    void setLegacyPolicy(LegacyPolicy policy) override { pairing().setLegacyPolicy(policy); }
    std::optional<std::string> lastPeerModel() override { return pairing().lastPeerModel(); }
    void approve(const platform::Bytes& id) override { pairing().approve(id); }
    void deny(const platform::Bytes& id) override { pairing().deny(id); }
    void rejectCurrentPeer() override { pairing().rejectCurrentPeer(); }
    void allowLegacyThisRun() override { pairing().allowLegacyThisRun(); }
    void setPairingMode(bool on) override { pairing().setPairingMode(on); }
    void disconnectCurrentPeer() override { pairing().disconnectCurrentPeer(); }
    void revoke(const std::string& deviceID) override { pairing().revoke(deviceID); }

    std::vector<TrustedPeer> trustedPeers() override { return TrustStore::shared().peers(); }
    std::optional<TrustedPeer> trustedPeer(const std::string& id) override {
        return TrustStore::shared().peer(id);
    }

    DisplayLink displayLinkStatus() override {
        const auto service = MacDisplayService::shared();
        if (!service) return {false, "未连接"};
        const auto [active, transport] = service->displayLinkStatus();
        return {active, transport};
    }
    uint32_t virtualDisplayID(int slot) override {
        const auto service = slot == 1 ? MacDisplayService::second() : MacDisplayService::shared();
        return service ? service->virtualDisplayID() : 0;
    }
    std::optional<std::string> displayOwnerDeviceID(int slot) override {
        const auto service = slot == 1 ? MacDisplayService::second() : MacDisplayService::shared();
        return service ? service->ownerDeviceID() : std::nullopt;
    }
    bool isMainDisplay(uint32_t id) override {
        const auto primary = MacPrimaryDisplay::shared();
        return primary && primary->isMain(id);
    }
    bool setMainDisplay(uint32_t id) override {
        const auto primary = MacPrimaryDisplay::shared();
        return primary && primary->setMain(id);
    }
    bool restoreMainDisplay(std::function<uint32_t()> currentVirtualID) override {
        const auto primary = MacPrimaryDisplay::shared();
        return primary && primary->restore(currentVirtualID);
    }

    bool audioForwardEnabled() override {
        const auto audio = MacAudioForwarder::shared();
        return audio && audio->isEnabled();
    }
    bool micInUse() override {
        const auto audio = MacAudioForwarder::shared();
        return audio && audio->isMicInUse();
    }
    bool audioForwardRemembered() override {
        const auto audio = MacAudioForwarder::shared();
        return audio && audio->rememberedEnabled();
    }

    bool hasUnseenUpdate() override {
        const auto checker = update::MacUpdateChecker::shared();
        return checker && checker->hasUnseenUpdate();
    }
    std::string currentVersion() override {
        const auto checker = update::MacUpdateChecker::shared();
        return checker ? checker->currentVersion() : MacPairingCoordinator::appVersion();
    }
    void checkUpdateIfDueOnPanelOpen() override {
        if (const auto checker = update::MacUpdateChecker::shared()) checker->checkIfDueOnPanelOpen();
    }
    void installAvailableUpdate() override {
        if (const auto checker = update::MacUpdateChecker::shared()) checker->installAvailableUpdate();
    }

    platform::Settings& settings() override { return platform::Runtime::shared().settings; }

    std::vector<platform::Subscription> observe(std::function<void()> changed) override {
        std::vector<platform::Subscription> subs;
        auto& h = hub();
        subs.push_back(h.state().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(h.secondaryDevice().subscribe([changed](const auto&) { changed(); }));
        auto& p = pairing();
        subs.push_back(p.phase().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.pendingRequests().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.legacyDetected().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.pairingModeActive().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.lastEvent().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.trustRevision().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(p.legacyPolicyChanges().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(AccessibilityPermission::shared().isTrusted().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(LocalNetworkPermission::shared().status().subscribe([changed](const auto&) { changed(); }));
        if (const auto checker = update::MacUpdateChecker::shared()) {
            subs.push_back(checker->phase().subscribe([changed](const auto&) { changed(); }));
            subs.push_back(checker->latestAvailableInfo().subscribe([changed](const auto&) { changed(); }));
        }
        return subs;
    }

  private:
    static MacServerManager& hub() { return MacServerManager::shared(); }
    static MacPairingCoordinator& pairing() { return MacPairingCoordinator::shared(); }
};

}  // namespace

PanelServices& panelServices() {
    static auto* services = new AppPanelServices();
    return *services;
}

std::shared_ptr<PanelModel> makePanelModel() {
    return PanelModel::make({panelServices(), platform::AsioExecutor::shared().mainQueue()});
}
