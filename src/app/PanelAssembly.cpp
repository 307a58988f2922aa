/*
 * Adapts the app's running services to the interface the menu-bar panel calls. The getters and
 * commands go straight to a neighbour held in one PanelNeighbours value, and where a shared_ptr
 * neighbour is null the call is skipped or answered with a fixed fallback. Change flows the other
 * way through observe(), whose callback carries no value, so the panel has to read the getters
 * again. Update and transfer state are first folded into plain snapshots by two free functions.
 * Opening files and folders goes through one process-wide helper, built on first use, that routes
 * failures back to the latest caller.
 */
#include "app/PanelAssembly.h"

#include <mutex>

#include "app/AccessibilityPermission.h"
#include "app/AssemblySupport.h"
#include "app/BootAutoLock.h"
#include "app/LaunchAtLogin.h"
#include "app/LocalNetworkPermission.h"
#include "app/MenuBarController.h"
#include "app/PermissionPanes.h"
#include "app/WaylandSession.h"
#include "audio/MacAudioForwarder.h"
#include "core/log/LumaroGestureLog.h"
#include "display/service/MacDisplayService.h"
#include "display/service/MacPrimaryDisplay.h"
#include "display/session/MacScreenCapturer.h"
#include "net/MacServerManager.h"
#include "net/usb/MacUsbmuxDialer.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Pasteboard.h"
#include "platform/Runtime.h"
#include "platform/linux/DesktopWorkspaceFiles.h"
#include "transfer/store/MacTransferStore.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/TrustStore.h"
#include "ui/panel/PanelModel.h"
#include "ui/transfer/TransferWindowController.h"
#include "update/MacUpdateChecker.h"

namespace {

// Each call reaches the neighbour it was given; a service the run goes without answers as if
// off.
class AppPanelServices final : public PanelServices {
public:
    // The shared_ptr neighbours stay alive at least as long as this object. The ones held by
    // reference or raw pointer are not owned, so they must outlive it.
    explicit AppPanelServices(PanelNeighbours neighbours) : n_(std::move(neighbours)) {}

    // Reads the hub's value at the moment of the call. This class caches no service state, so two
    // calls in a row may give different answers.
    ConnectionState hubState() override { return hub().state().get(); }
    // Outside a Wayland session the note is empty; inside one it pairs the session's line with its
    // status note.
    SessionNote sessionNote() override {
        if (!WaylandSession::current()) return {};
        return {WaylandSession::line(), WaylandSession::statusNote()};
    }
    // Narrows the hub's device record to the two fields the panel uses; nullopt means no second
    // device is connected to the hub's record.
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

    void startUSBPresenceMonitor() override { n_.usb.startPresenceMonitor(); }
    bool isUSBPresent() override { return n_.usb.isUSBPresent(); }

    void startAccessibilityMonitoring() override { n_.accessibility.startMonitoring(); }
    void stopAccessibilityMonitoring() override { n_.accessibility.stopMonitoring(); }
    void refreshLocalNetwork(bool force) override { n_.localNetwork.refresh(force); }
    bool launchAtLoginEnabled() override { return n_.launchAtLogin.isEnabled(); }
    bool launchAtLoginRequiresApproval() override { return n_.launchAtLogin.requiresApprovalNow(); }
    // False covers both a lock that is switched off and a run without the lock service; the caller
    // cannot tell them apart here.
    bool bootAutoLockEnabled() override {
        const auto& lock = n_.bootAutoLock;
        return lock && lock->isEnabled();
    }
    bool setLaunchAtLogin(bool on) override { return n_.launchAtLogin.setEnabled(on); }
    // Without the lock service the request is dropped and nothing is reported back, so the real
    // state has to be read again with bootAutoLockEnabled().
    void setBootAutoLock(bool on, const std::string& source) override {
        if (const auto& lock = n_.bootAutoLock) lock->setEnabled(on, source);
    }
    // Permission is asked of the capturer's static functions, not of a neighbour, so this works
    // even when the run has no display service.
    bool screenCaptureGranted() override { return MacScreenCapturer::hasScreenCapturePermission(); }
    void requestScreenCapture() override { MacScreenCapturer::requestScreenCapturePermission(); }
    bool accessibilityTrusted() override { return n_.accessibility.isTrusted().get(); }
    std::optional<std::string> requestAccessibility() override { return n_.accessibility.request(); }
    // Translates the service's status into the panel's own enum, value by value, so the two enums
    // need not share an order or numbering.
    LocalNetwork localNetworkStatus() override {
        switch (n_.localNetwork.status().get()) {
            case LocalNetworkPermission::Status::granted:
                return LocalNetwork::granted;
            case LocalNetworkPermission::Status::denied:
                return LocalNetwork::denied;
            case LocalNetworkPermission::Status::unknown:
                break;
        }
        // Reached through the break for unknown, and also by a status value the switch does not
        // list.
        return LocalNetwork::unknown;
    }
    bool localNetworkServiceMissing() override { return n_.localNetwork.serviceMissing().get(); }
    void probeLocalNetwork() override { n_.localNetwork.probe(); }
    std::optional<std::string> openPrivacyPane(const std::string& anchor) override { return n_.panes.open(anchor); }

    Phase pairingPhase() override { return pairing().phase().get(); }
    std::vector<Ticket> pendingRequests() override { return pairing().pendingRequests().get(); }
    // Gives the coordinator's own clock, so times the panel compares with pairing data come from
    // the same source.
    double pairingNow() override { return pairing().now(); }
    std::optional<int> frontRequestRemainingSeconds() override { return pairing().frontRequestRemainingSeconds(); }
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

    std::vector<TrustedPeer> trustedPeers() override { return n_.trust.peers(); }
    std::optional<TrustedPeer> trustedPeer(const std::string& id) override { return n_.trust.peer(id); }

    DisplayLink displayLinkStatus() override {
        const auto& service = n_.display;
        // With no display service the link reads as inactive, and a fixed label takes the place of
        // the transport name.
        if (!service) return {false, "未连接"};
        const auto [active, transport] = service->displayLinkStatus();
        return {active, transport};
    }
    // Slot 1 means the second display and any other value the first. The slots do not stand in for
    // each other: with only the first service present, slot 1 still answers 0, the value used here
    // for no display.
    uint32_t virtualDisplayID(int slot) override {
        const auto& service = slot == 1 ? n_.secondDisplay : n_.display;
        return service ? service->virtualDisplayID() : 0;
    }
    // Picks the service by the same slot rule as virtualDisplayID(). A nullopt can mean that the
    // service is absent or that it names no owner.
    std::optional<std::string> displayOwnerDeviceID(int slot) override {
        const auto& service = slot == 1 ? n_.secondDisplay : n_.display;
        return service ? service->ownerDeviceID() : std::nullopt;
    }
    bool isMainDisplay(uint32_t id) override {
        const auto& primary = n_.primaryDisplay;
        return primary && primary->isMain(id);
    }
    // False means the main display was not switched, whether the service reported that or there is
    // no service to ask.
    bool setMainDisplay(uint32_t id) override {
        const auto& primary = n_.primaryDisplay;
        return primary && primary->setMain(id);
    }
    // Takes a function instead of an id, so the service can ask for the virtual display's id
    // itself and not depend on one read before the call.
    bool restoreMainDisplay(std::function<uint32_t()> currentVirtualID) override {
        const auto& primary = n_.primaryDisplay;
        return primary && primary->restore(currentVirtualID);
    }

    bool audioForwardEnabled() override {
        const auto& audio = n_.audio;
        return audio && audio->isEnabled();
    }
    bool micInUse() override {
        const auto& audio = n_.audio;
        return audio && audio->isMicInUse();
    }
    // Asks for the remembered choice, which the audio service keeps apart from whether forwarding
    // is on now; audioForwardEnabled() answers the latter.
    bool audioForwardRemembered() override {
        const auto& audio = n_.audio;
        return audio && audio->rememberedEnabled();
    }
    void setAudioForwardEnabled(bool on) override {
        if (const auto& audio = n_.audio) audio->setEnabled(on);
    }
    // Reports a missing sound server only when an audio service exists to notice it. With no audio
    // service the answer is false, like the other audio questions.
    bool audioServerMissing() override {
        const auto& audio = n_.audio;
        return audio && audio->soundServerMissing();
    }

    // This setter and the four after it reach the first display's service only; the second display
    // is not told. Without a first display the choice is dropped here.
    void applyCaptureMode(DisplayCaptureMode mode, const std::string& source) override {
        if (const auto& service = n_.display) service->applyCaptureMode(mode, source);
    }
    void applyMirrorFit(DisplayMirrorFit fit, const std::string& source) override {
        if (const auto& service = n_.display) service->applyMirrorFit(fit, source);
    }
    void applyQuality(DisplayQuality quality, const std::string& source) override {
        if (const auto& service = n_.display) service->applyQuality(quality, source);
    }
    void applyDisplaySize(DisplaySize size, const std::string& source) override {
        if (const auto& service = n_.display) service->applyDisplaySize(size, source);
    }
    void setTransportPreference(DisplayTransport preference, std::optional<DisplayTransport> previous) override {
        if (const auto& service = n_.display) service->setTransportPreference(preference, previous);
    }
    std::optional<std::string> openDisplaySettings() override { return n_.panes.openDisplaySettings(); }

    TransferSummary transferSummary() override { return panelTransferSummary(n_.transfers); }
    void openTransferWindow() override {
        // Start-up assembles the window before the panel first opens.
        if (const auto& controller = n_.transferWindow) controller->show();
    }

    bool hasUnseenUpdate() override {
        const auto& checker = n_.updates;
        return checker && checker->hasUnseenUpdate();
    }
    // Without an update checker the version comes from the pairing coordinator's static function,
    // so the panel still has one to show.
    std::string currentVersion() override {
        const auto& checker = n_.updates;
        return checker ? checker->currentVersion() : MacPairingCoordinator::appVersion();
    }
    // Differs from currentVersion() only when there is a checker, which supplies its shown
    // version; the fallback is the same for both.
    std::string buildVersion() override {
        const auto& checker = n_.updates;
        return checker ? checker->shownVersion() : MacPairingCoordinator::appVersion();
    }
    void checkUpdateIfDueOnPanelOpen() override {
        if (const auto& checker = n_.updates) checker->checkIfDueOnPanelOpen();
    }
    void installAvailableUpdate() override {
        if (const auto& checker = n_.updates) checker->installAvailableUpdate();
    }
    // Without a checker the panel gets a default-made state, not an error.
    UpdateState updateState() override {
        const auto& checker = n_.updates;
        return checker ? panelUpdateState(*checker) : UpdateState{};
    }
    void checkUpdateNow() override {
        if (const auto& checker = n_.updates) checker->checkNow(true);
    }
    void cancelUpdateDownload() override {
        if (const auto& checker = n_.updates) checker->cancelDownload();
    }
    void openUpdateDownload() override {
        if (const auto& checker = n_.updates) checker->openDownload();
    }

    void copyText(const std::string& text) override {
        // Filled in by desktopPasteboard() and used only for the log line when no pasteboard comes
        // back.
        std::string reason;
        const auto pasteboard = assembly::desktopPasteboard(&reason);
        if (!pasteboard) {
            LumaroGestureLog::write("面板：没有可用的 X 显示（" + reason + "），地址没能复制");
            return;
        }
        pasteboard->clearContents();
        if (!pasteboard->writeText(text)) LumaroGestureLog::write("面板：地址没能写进剪贴板");
    }
    std::string logDirectory() override { return LumaroGestureLog::logDirectory(); }
    std::string logPath() override { return LumaroGestureLog::path(); }
    void revealFile(const std::string& path, std::function<void(bool)> failed) override {
        // The callback has to be in place before the tool is asked. In the other order, a quick
        // failure would reach the callback of an earlier request. The bool it receives is the
        // handler's `revealing` flag.
        workspace().whenFailed(std::move(failed));
        workspace().files.revealFile(path);
    }
    void openFolder(const std::string& path, std::function<void(bool)> failed) override {
        // Same order as in revealFile(), and the same single callback slot: this request replaces
        // the callback of an earlier one that may still be running.
        workspace().whenFailed(std::move(failed));
        workspace().files.openFile(path);
    }
    void dismissPanelForExternalWindow() override {
        if (n_.menuBar) n_.menuBar->dismissPanelForExternalWindow();
    }
    void showOnboarding() override { n_.showOnboarding(); }
    void quitApp() override { n_.menuBar->quitApp(); }

    platform::Settings& settings() override { return n_.runtime.settings; }

    // Subscribes one callback to the panel's observable sources and hands all the subscriptions to
    // the caller; none is kept here. Display, audio, USB and launch-at-login state are not among
    // them, so a change there does not call `changed`. Every lambda holds its own copy of
    // `changed` and ignores the new value.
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
        // trustedPeers() reads the trust store, which has no subscription here; the coordinator's
        // revision is what signals that the list should be read again.
        subs.push_back(p.trustRevision().subscribe([changed](const auto&) { changed(); }));
        // The policy itself is read by a plain call, legacyPolicy(), so its changes need this
        // separate signal.
        subs.push_back(p.legacyPolicyChanges().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(n_.accessibility.isTrusted().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(n_.localNetwork.status().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(n_.localNetwork.serviceMissing().subscribe([changed](const auto&) { changed(); }));
        auto& store = n_.transfers;
        subs.push_back(store.items().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(store.unread().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(store.progress().subscribe([changed](const auto&) { changed(); }));
        subs.push_back(store.consent().subscribe([changed](const auto&) { changed(); }));
        // The update sources exist only with a checker: the result holds 18 subscriptions with one
        // and 16 without.
        if (const auto& checker = n_.updates) {
            subs.push_back(checker->phase().subscribe([changed](const auto&) { changed(); }));
            subs.push_back(checker->latestAvailableInfo().subscribe([changed](const auto&) { changed(); }));
        }
        return subs;
    }

private:
    // The desktop's tools for the log, made once; a failure reaches the latest ask's `failed`.
    struct Workspace {
        explicit Workspace(platform::Runtime& runtime) : files(runtime.processes, runtime.executor, runtime.settings) {}
        // Keeps a single callback, so a newer request replaces the older one. The lock pairs with
        // the one in the failure handler, which reads the same slot.
        void whenFailed(std::function<void(bool)> callback) {
            std::lock_guard hold(lock);
            failed = std::move(callback);
        }
        platform::DesktopWorkspaceFiles files;
        std::mutex lock;
        std::function<void(bool)> failed;
    };
    Workspace& workspace() {
        // A function-local static is initialised once even if several threads arrive together. It
        // is built with the runtime of the first instance to ask, and all instances share it. It
        // is never deleted, so the pointer captured by the failure handler stays valid until the
        // process ends.
        static auto* made = [&runtime = n_.runtime] {
            auto* w = new Workspace(runtime);
            w->files.setFailureHandler(
                [w](bool revealing, const std::string& tool, const std::string& path, const std::string& why) {
                    // The failure is logged before the callback is looked up, so it leaves a trace
                    // even when no callback was given.
                    LumaroGestureLog::write("[面板] " + tool + (revealing ? " 没能显示「" : " 没能打开「") + path +
                                            "」：" + why);
                    // The callback is copied under the lock and called after the lock is released.
                    // It may itself ask for another file or folder, which takes this same
                    // non-recursive mutex in whenFailed(); calling it with the lock held would
                    // then deadlock.
                    std::function<void(bool)> failed;
                    {
                        std::lock_guard hold(w->lock);
                        failed = w->failed;
                    }
                    if (failed) failed(revealing);
                });
            return w;
        }();
        return *made;
    }
    MacServerManager& hub() { return n_.hub; }
    MacPairingCoordinator& pairing() { return n_.pairing; }

    // The set of neighbours is fixed at construction. The const does not extend to what the
    // references and pointers lead to, so the methods can still change the services.
    const PanelNeighbours n_;
};

}  // namespace

// Copies the checker's state into the panel's own type, so the panel can show it without knowing
// the checker's classes.
PanelServices::UpdateState panelUpdateState(update::MacUpdateChecker& checker) {
    using State = PanelServices::UpdateState;
    using Kind = update::MacUpdateChecker::Phase::Kind;
    State u;
    // The phase is copied once, so kind, version, fraction and status below all belong to the same
    // moment.
    const auto phase = checker.phase().get();
    // There is no default branch: a kind not listed here would leave u.kind at its initial value,
    // so a new checker phase needs a case of its own.
    switch (phase.kind) {
        case Kind::idle:
            u.kind = State::Kind::idle;
            break;
        case Kind::checking:
            u.kind = State::Kind::checking;
            break;
        case Kind::upToDate:
            u.kind = State::Kind::upToDate;
            break;
        case Kind::available:
            u.kind = State::Kind::available;
            break;
        case Kind::downloading:
            u.kind = State::Kind::downloading;
            break;
        case Kind::installing:
            u.kind = State::Kind::installing;
            break;
        case Kind::failed:
            u.kind = State::Kind::failed;
            break;
    }
    // These four are copied whatever the kind is, so a reader should look at the kind before
    // giving the fraction or status a meaning.
    u.version = phase.info.version;
    u.notes = phase.info.notes;
    u.fraction = phase.fraction;
    u.status = phase.status;
    // The message is asked for only in the failed phase; in the other phases the field keeps its
    // initial value.
    if (phase.kind == Kind::failed) u.failureMessage = phase.failure.message();
    // Read apart from the phase. It can be true while the phase is failed, for example, if the
    // checker still holds information on an available version.
    u.newerKnown = checker.latestAvailableInfo().get().has_value();
    return u;
}

// Gathers what the panel shows of transfers in four separate reads, so a change between two of
// them can show in one field and not in another.
PanelServices::TransferSummary panelTransferSummary(MacTransferStore& store) {
    using Summary = PanelServices::TransferSummary;
    Summary t;
    t.consent = store.consent().get();
    t.progress = store.progress().get();
    t.unread = store.unread().get();
    // Only the newest item, read in place: a copy of the history would copy every preview.
    t.newest = store.items().read([](const std::vector<MacTransferItem>& items) -> std::optional<Summary::Newest> {
        // Must come before back(), which is undefined on an empty vector. An empty history gives
        // no newest item.
        if (items.empty()) return std::nullopt;
        const auto& last = items.back();
        Summary::Newest n;
        n.fromMe = last.fromMe;
        // The file test comes first, so an item whose body is a file is shown as a file with its
        // name. Only other bodies are asked whether they are an image, and what remains counts as
        // text. Such items leave fileName at its initial value.
        if (const auto* file = std::get_if<MacTransferItem::File>(&last.body)) {
            n.kind = Summary::Newest::Kind::file;
            n.fileName = file->name;
        } else {
            n.kind = last.isImage() ? Summary::Newest::Kind::image : Summary::Newest::Kind::text;
        }
        return n;
    });
    return t;
}

// The implementing class is local to this source file, so this is how other code obtains one;
// callers see only the interface.
std::unique_ptr<PanelServices> makePanelServices(PanelNeighbours neighbours) {
    return std::make_unique<AppPanelServices>(std::move(neighbours));
}

// The model is built over services it does not own. The reference must stay valid while the model
// uses it, which is why the services are made first and kept.
std::shared_ptr<PanelModel> makePanelModel(PanelServices& services, platform::Queue& mainQueue) {
    return PanelModel::make({services, mainQueue});
}
