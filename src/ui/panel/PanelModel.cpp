#include "ui/panel/PanelModel.h"

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"

std::shared_ptr<PanelModel> PanelModel::make(Environment environment) {
    std::shared_ptr<PanelModel> model(new PanelModel(environment));
    model->observeServices();
    return model;
}

PanelModel::PanelModel(Environment environment) : environment_(environment), services_(environment.services) {
    // Read once when the state is made; the refreshes keep them current.
    state_.linkDetail = LMText("未连接");
    state_.launchAtLoginOn = services_.launchAtLoginEnabled();
    state_.bootAutoLockOn = services_.bootAutoLockEnabled();
    state_.audioForwardOn = services_.audioForwardRemembered();
    state_.micInUse = services_.micInUse();
    readStoredSettings();
}

PanelModel::~PanelModel() {
    if (tickTimer_) tickTimer_->cancel();
    for (auto& token : delayed_) token.cancel();
    if (shown_) services_.stopAccessibilityMonitoring();
}

void PanelModel::observeServices() {
    std::weak_ptr<PanelModel> weak = weak_from_this();
    platform::Queue* main = &environment_.mainQueue;
    observations_ = services_.observe([weak, main] {
        // The services publish on the main queue, but an observer may still be called from
        // elsewhere: the model is touched only there.
        auto hop = [weak] {
            if (auto self = weak.lock()) self->changed();
        };
        if (main->isCurrent()) {
            hop();
        } else {
            main->async(hop);
        }
    });
}

void PanelModel::changed() {
    if (!shown_) {
        stale_ = true;
        return;
    }
    if (publishQueued_) return;
    publishQueued_ = true;
    std::weak_ptr<PanelModel> weak = weak_from_this();
    environment_.mainQueue.async([weak] {
        auto self = weak.lock();
        // Already published, by a showing in between.
        if (!self || !self->publishQueued_) return;
        self->publishQueued_ = false;
        if (!self->shown_) {
            self->stale_ = true;
            return;
        }
        if (self->onChange_) self->onChange_();
    });
}

void PanelModel::appear() {
    const bool wasShown = shown_;
    shown_ = true;
    appearanceRefresh();
    if (!tickTimer_) {
        std::weak_ptr<PanelModel> weak = weak_from_this();
        tickTimer_ = environment_.mainQueue.repeating(kTickInterval, [weak] {
            if (auto self = weak.lock()) self->tickRefresh();
        });
    }
    // The view draws afresh on every showing; what went stale while hidden shows now.
    stale_ = false;
    if (!wasShown || publishQueued_) {
        publishQueued_ = false;
        if (onChange_) onChange_();
    }
}

void PanelModel::disappear() {
    if (!shown_) return;
    shown_ = false;
    if (tickTimer_) {
        tickTimer_->cancel();
        tickTimer_.reset();
    }
    services_.stopAccessibilityMonitoring();
    // Read or not, a note belongs to the showing it came in.
    state_.footerNote.reset();
}

void PanelModel::readStoredSettings() {
    auto& settings = services_.settings();
    const auto read = [&settings](const char* key, const char* fallback) {
        return settings.string(key).value_or(fallback);
    };
    assign(state_.captureModeRaw, read(kCaptureModeKey, "virtual"));
    assign(state_.mirrorFitRaw, read(kMirrorFitKey, "complete"));
    assign(state_.qualityRaw, read(kQualityKey, "best"));
    assign(state_.displaySizeRaw, read(kDisplaySizeKey, "larger"));
    assign(state_.transportRaw, read(kTransportKey, "auto"));
}

void PanelModel::appearanceRefresh() {
    services_.startHub();
    services_.startAccessibilityMonitoring();
    assign(state_.linkDetail, currentLinkDetail());
    const auto link = services_.displayLinkStatus();
    assign(state_.displayOnUSB, link.active && link.transport == "USB");
    services_.startUSBPresenceMonitor();
    assign(state_.usbAttached, services_.isUSBPresent());
    assign(state_.launchAtLoginOn, services_.launchAtLoginEnabled());
    assign(state_.launchNeedsApproval, services_.launchAtLoginRequiresApproval());
    assign(state_.bootAutoLockOn, services_.bootAutoLockEnabled());
    assign(state_.audioServerMissing, services_.audioServerMissing());
    assign(state_.requestSecondsLeft, services_.frontRequestRemainingSeconds().value_or(0));
    // Stored without a line: the first line comes from the first later change.
    assign(state_.transportLabel, services_.currentTransportLabel());
    refreshDirectAddressDisplay();
    services_.refreshLocalNetwork(false);
    services_.checkUpdateIfDueOnPanelOpen();
    // A value the display service stored while the panel was away.
    readStoredSettings();
}

void PanelModel::tickRefresh() {
    services_.refreshLocalNetwork(false);
    assign(state_.linkDetail, currentLinkDetail());
    refreshDirectAddressDisplay();
    assign(state_.audioForwardOn, services_.audioForwardEnabled());
    assign(state_.bootAutoLockOn, services_.bootAutoLockEnabled());
    assign(state_.micInUse, services_.micInUse());
    assign(state_.audioServerMissing, services_.audioServerMissing());
    const auto link = services_.displayLinkStatus();
    assign(state_.displayOnUSB, link.active && link.transport == "USB");
    assign(state_.usbAttached, services_.isUSBPresent());
    const std::string label = services_.currentTransportLabel();
    if (label != state_.transportLabel) {
        LumaroGestureLog::write(std::string("🛰 面板通道：") +
                                    (state_.transportLabel.empty() ? "—" : state_.transportLabel) + " → " +
                                    (label.empty() ? "—" : label),
                                false);
        assign(state_.transportLabel, label);
    }
    // Read before the coordinator drops the overdue tickets, so an expiring one shows 0 first.
    assign(state_.requestSecondsLeft, services_.frontRequestRemainingSeconds().value_or(0));
    services_.tickPairing();
    refreshMainDisplayState();
    // The settings announce no change of their own: a value the display service stored shows
    // within a second.
    readStoredSettings();
}

std::string PanelModel::currentLinkDetail() {
    const auto link = services_.displayLinkStatus();
    // Untranslated here; the display section looks the text up, so every fixed one is marked.
    if (!link.active) return LMShown("未连接");
    if (link.transport == "USB") return LMShown("USB 通道");
    if (link.transport == "Wi-Fi") return LMShown("Wi-Fi 通道");
    if (link.transport == "有线") return LMShown("有线通道");
    if (link.transport == "其他") return LMShown("其他通道");
    if (link.transport == "未知") return LMShown("未知通道");
    return link.transport + "通道";
}

void PanelModel::refreshDirectAddressDisplay() {
    const auto addresses = services_.currentConnectableAddresses();
    std::vector<std::string> all = addresses.overlay;
    all.insert(all.end(), addresses.lan.begin(), addresses.lan.end());
    std::string text;
    for (size_t i = 0; i < all.size() && i < 2; ++i) {
        if (i) text += " · ";
        text += all[i];
    }
    assign(state_.directAddressDisplay, text);
}

void PanelModel::refreshMainDisplayState() {
    assign(state_.mainDisplayIsPrimary, services_.isMainDisplay(services_.virtualDisplayID(0)));
    // Without a second tablet the flag keeps its last value.
    if (!services_.secondDevice()) return;
    assign(state_.mainDisplayIsSecond, services_.isMainDisplay(services_.virtualDisplayID(1)));
}

bool PanelModel::peerFullyReady() {
    if (services_.hubState().kind() != ConnectionState::Case::connected) return false;
    if (services_.pairingModeActive()) return false;
    const auto phase = services_.pairingPhase();
    if (phase.kind() == Phase::Case::trusted) return true;
    return phase.kind() == Phase::Case::awaitingIdentity && services_.allowsPayload();
}
