#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Executor.h"
#include "platform/Subscription.h"
#include "ui/panel/PanelServices.h"
#include "ui/panel/PanelSnapshot.h"

// The menu-bar panel's state, refreshes and actions, without widgets. One model per panel
// content: a language rebuild makes a new one, and the old one's timer and delayed work end
// with it. Main queue only.
//
// The tick runs only while the panel shows, from the appearance refresh until it hides; while
// hidden a published change only marks the model stale, and the view catches up when shown.
class PanelModel final : public std::enable_shared_from_this<PanelModel> {
public:
    using Phase = PanelServices::Phase;
    using Ticket = PanelServices::Ticket;
    using LegacyPolicy = PanelServices::LegacyPolicy;

    static constexpr double kTickInterval = 1.0;
    static constexpr double kMainDisplayFirstRefresh = 0.6;
    static constexpr double kMainDisplaySecondRefresh = 1.6;
    static constexpr double kCopiedFeedback = 1.5;
    static constexpr double kWidth = 340;
    static constexpr double kMaximumScrollHeight = 560;

    // The display service's keys and the defaults when absent.
    static constexpr const char* kCaptureModeKey = "lm.displayCaptureMode";
    static constexpr const char* kMirrorFitKey = "lm.mirrorFit";
    static constexpr const char* kQualityKey = "lm.displayQuality";
    static constexpr const char* kDisplaySizeKey = "lm.displaySize";
    static constexpr const char* kTransportKey = "lm.displayTransport";
    // Names the panel in the display service's and the boot auto-lock's lines.
    static constexpr const char* kSource = "Mac 面板";
    static constexpr const char* kConfirmedSource = "Mac 面板（已确认）";

    struct Environment {
        PanelServices& services;
        platform::Queue& mainQueue;
    };

    // The panel's own fields; the observed services are reached through `PanelServices`.
    struct State {
        int requestSecondsLeft = 0;
        bool mainDisplayIsPrimary = false;
        bool mainDisplayIsSecond = false;
        std::optional<std::string> mainDisplayNotice;
        // What an action could not do ("Open log", the settings' buttons), under the footer until
        // the panel hides or the user does something else in it.
        std::optional<std::string> footerNote;
        std::optional<std::string> selectedDeviceKey;
        std::string captureModeRaw = "virtual";
        std::string linkDetail;  // LMText("未连接") at creation
        std::string transportLabel;
        bool displayOnUSB = false;
        bool usbAttached = false;
        std::optional<std::string> pendingRevokeName;
        std::optional<std::string> pendingRevokeDeviceID;
        bool launchAtLoginOn = false;
        bool launchNeedsApproval = false;
        bool bootAutoLockOn = false;
        bool pendingBootAutoLockConfirm = false;
        bool audioForwardOn = false;
        bool micInUse = false;
        bool audioServerMissing = false;
        std::string directAddressDisplay;
        bool copiedDirectAddress = false;
        std::string mirrorFitRaw = "complete";
        std::string qualityRaw = "best";
        std::string displaySizeRaw = "larger";
        std::string transportRaw = "auto";
        // The confirmation before the legacy policy "allow" is stored.
        bool pendingLegacyAllowConfirm = false;
        bool operator==(const State&) const = default;
    };

    // One row of the device list.
    struct DeviceEntry {
        enum class Kind { primary, secondary, offline };
        std::string id;
        Kind kind = Kind::primary;
        std::string name;
        std::optional<std::string> deviceID;
        bool isOnline = false;
        int slot = 0;
        bool operator==(const DeviceEntry&) const = default;
    };

    static std::shared_ptr<PanelModel> make(Environment environment);
    ~PanelModel();
    PanelModel(const PanelModel&) = delete;
    PanelModel& operator=(const PanelModel&) = delete;

    const State& state() const { return state_; }

    // --- lifecycle (PanelModel.cpp) ---
    // The panel came on screen: the appearance refresh, then a tick every second.
    void appear();
    // The panel went away: the tick and the accessibility monitor stop.
    void disappear();
    bool isShown() const { return shown_; }
    bool isStale() const { return stale_; }
    bool isTicking() const { return tickTimer_.has_value(); }
    // Called on the main queue after the shown state changed; at most once per turn.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void appearanceRefresh();
    void tickRefresh();
    void refreshDirectAddressDisplay();
    void refreshMainDisplayState();
    std::string currentLinkDetail();
    bool peerFullyReady();

    // --- header and layout (PanelLayout.cpp) ---
    panel::Snapshot snapshot();
    panel::Header header();
    // "版本 v…": installs only while an update is offered.
    void tapVersion();
    // Escape: closes an open card and answers true; false when none is open.
    bool escape();

    // --- devices (PanelDevices.cpp) ---
    std::vector<DeviceEntry> deviceEntries();
    std::optional<std::string> effectiveSelectedKey();
    std::optional<DeviceEntry> selectedEntry();
    std::vector<panel::DeviceRow> deviceRows();
    std::optional<panel::ActionRow> actionRow();
    void selectDevice(const std::string& key);
    void disconnect(const std::string& entryID);
    void stageRevoke(const std::string& entryID);
    std::optional<panel::AlertCard> revokeAlert();
    void confirmRevoke();
    void cancelRevoke();
    // Any other dismissal: only the staged device ID goes.
    void dismissRevoke();
    bool isMainDisplay(const std::optional<std::string>& deviceID, int slot);
    void toggleMainDisplay(const std::optional<std::string>& deviceID, int slot);

    // --- pairing (PanelPairing.cpp) ---
    std::vector<panel::RequestRow> requestRows();
    panel::PhaseBlock phaseBlock();
    panel::WaitingBlock waitingBlock();
    PanelSegments<LegacyPolicy> legacySwitch();
    void approve(const std::string& ticketID);
    void deny(const std::string& ticketID);
    void rejectCurrentPeer();
    void allowLegacyThisRun();
    // "询问" and "拒绝" store at once; "放行" asks first.
    void chooseLegacyPolicy(LegacyPolicy policy);
    void confirmLegacyAllow();
    void cancelLegacyAllow();
    void stageRevokeRejected();
    void cancelPairingMode();

    // --- transfer, display and audio (PanelSettings.cpp) ---
    std::string transferDetail();
    panel::TransferRow transferRow();
    void openTransferWindow();
    // The stored settings as the display service reads them.
    DisplayCaptureMode captureMode() const;
    DisplayMirrorFit mirrorFit() const;
    DisplayQuality quality() const;
    DisplaySize displaySize() const;
    DisplayTransport transport() const;
    PanelSegments<DisplayTransport> transportPicker();
    PanelSegments<DisplayCaptureMode> captureModePicker();
    PanelSegments<DisplayMirrorFit> mirrorFitPicker();
    PanelSegments<DisplayQuality> qualityPicker();
    PanelSegments<DisplaySize> displaySizePicker();
    // Each stores the choice first, then asks the display service.
    void chooseTransport(DisplayTransport transport);
    void chooseCaptureMode(DisplayCaptureMode mode);
    void chooseMirrorFit(DisplayMirrorFit fit);
    void chooseQuality(DisplayQuality quality);
    void chooseDisplaySize(DisplaySize size);
    // A tap on segment `index` of the picker `id` ("transport", "captureMode", ...).
    void tapSegment(const std::string& id, size_t index);
    panel::DisplaySettings displaySettings();
    void openSystemDisplays();
    panel::SwitchRow audioRow();
    void setAudioForward(bool on);

    // --- direct address, permissions, security, updates, footer (PanelLower.cpp) ---
    panel::DirectAddressRow directAddressRow();
    void copyDirectAddress();
    panel::Permissions permissions();
    // The row's button: "screenCapture", "accessibility" or "localNetwork".
    void requestPermission(const std::string& id);
    void openPermissionGuide();
    panel::SwitchRow launchAtLoginRow();
    panel::SwitchRow bootAutoLockRow();
    void setLaunchAtLogin(bool on);
    // On asks first (the card); off stores at once.
    void setBootAutoLock(bool on);
    void confirmBootAutoLock();
    void cancelBootAutoLock();
    std::string appVersion();
    panel::UpdateBlock updateBlock();
    void updateAction(panel::UpdateBlock::Action action);
    void openUpdateDownload();
    void openLogLocation();
    void quit();
    // The user pressed a control of the panel: a note of an earlier action has been read.
    void userActed();

private:
    explicit PanelModel(Environment environment);
    void observeServices();
    // Something shown changed: publish while shown, else mark stale.
    void changed();
    void readStoredSettings();
    template <class T>
    void assign(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        changed();
    }
    uint32_t displayIDFor(const std::optional<std::string>& deviceID, int slot);
    std::optional<Ticket> ticket(const std::string& ticketID);
    void storeSetting(const char* key, std::string_view raw, std::string State::*field);
    void keepDelayed(platform::CancelToken token);
    void workspaceFailed(bool revealing);
    // One line under the footer: what an action could not do (show the log, open the settings)
    // and what would mend it. It stays until read (the panel hides or the next action), so no
    // timer takes it away while the user scrolls to it.
    void showFooterNote(std::string note);

    Environment environment_;
    PanelServices& services_;
    State state_;
    bool shown_ = false;
    bool stale_ = false;
    bool publishQueued_ = false;
    std::function<void()> onChange_;
    std::optional<platform::CancelToken> tickTimer_;
    std::vector<platform::CancelToken> delayed_;
    std::vector<platform::Subscription> observations_;
};
