#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "display/settings/DisplaySize.h"
#include "display/settings/DisplayTransport.h"
#include "platform/Base64.h"
#include "platform/Settings.h"
#include "platform/Subscription.h"
#include "seams/ConnectionState.h"
#include "transfer/TransferConsent.h"
#include "trust/PairingValues.h"
#include "trust/TrustedPeer.h"

// Every neighbour of the menu-bar panel, as the panel calls it. The app fills it from the real
// services; tests fake it. All calls come from the main queue; `observe` may call back on any
// thread.
class PanelServices {
public:
    using Phase = PairingPhase;
    using Ticket = PairingRequestTicket;
    using LegacyPolicy = PairingLegacyPolicy;

    // The tablet in the second slot.
    struct SecondDevice {
        std::string deviceID;
        std::string name;
        bool operator==(const SecondDevice&) const = default;
    };

    // The Mac's addresses for a direct connection, each list in the hub's order.
    struct Addresses {
        std::vector<std::string> lan;
        std::vector<std::string> overlay;
    };

    // The display stream of the primary slot: whether one is admitted and its link's text
    // ("USB", "Wi-Fi", "有线", "其他", "未知", untranslated).
    struct DisplayLink {
        bool active = false;
        std::string transport;
    };

    // What the transfer row reads of the transfer store.
    struct TransferSummary {
        struct Newest {
            enum class Kind { text, image, file };
            Kind kind = Kind::text;
            std::string fileName;  // a file's name
            bool fromMe = false;
        };
        TransferConsent consent = TransferConsent::undecided;
        // The fraction of the file in flight; nothing while none is.
        std::optional<double> progress;
        int64_t unread = 0;
        // The last item of the transcript; nothing while it is empty.
        std::optional<Newest> newest;
    };

    enum class LocalNetwork { unknown, granted, denied };

    // The update checker's phase with what the update block shows of it.
    struct UpdateState {
        enum class Kind { idle, checking, upToDate, available, downloading, installing, failed };
        Kind kind = Kind::idle;
        std::string version;         // the offered version: available, downloading, installing
        std::string notes;           // available
        double fraction = 0;         // downloading
        std::string status;          // installing: the installer's own text
        std::string failureMessage;  // failed, already looked up
        // A newer version is known (the checker's latest available info).
        bool newerKnown = false;
    };

    virtual ~PanelServices() = default;

    // --- the hub ---
    virtual ConnectionState hubState() = 0;
    // What the session keeps from the app, for the status line (full text, short form); empty
    // where everything works.
    struct SessionNote {
        std::string text;
        std::string brief;
    };
    virtual SessionNote sessionNote() { return {}; }
    virtual std::optional<SecondDevice> secondDevice() = 0;
    // Brings the listener up; nothing when it is up already.
    virtual void startHub() = 0;
    virtual std::string currentTransportLabel() = 0;
    virtual Addresses currentConnectableAddresses() = 0;
    virtual void disconnectSecondary() = 0;

    // --- the display's usbmux dialer ---
    virtual void startUSBPresenceMonitor() = 0;
    virtual bool isUSBPresent() = 0;

    // --- permissions, login item, boot auto-lock ---
    virtual void startAccessibilityMonitoring() = 0;
    virtual void stopAccessibilityMonitoring() = 0;
    virtual void refreshLocalNetwork(bool force) = 0;
    virtual bool launchAtLoginEnabled() = 0;
    virtual bool launchAtLoginRequiresApproval() = 0;
    virtual bool bootAutoLockEnabled() = 0;
    // The login item afterwards: true when it is enabled.
    virtual bool setLaunchAtLogin(bool on) = 0;
    // Stores the switch; `source` names who changed it in the boot auto-lock's line.
    virtual void setBootAutoLock(bool on, const std::string& source) = 0;
    virtual bool screenCaptureGranted() = 0;
    // Asks for screen recording; the answer shows at the next redraw.
    virtual void requestScreenCapture() = 0;
    virtual bool accessibilityTrusted() = 0;
    // Shows the system's prompt and opens the settings; nothing, or the line that says what to
    // install.
    virtual std::optional<std::string> requestAccessibility() = 0;
    virtual LocalNetwork localNetworkStatus() = 0;
    // The last probe found no discovery service to ask: the Avahi daemon is not running.
    virtual bool localNetworkServiceMissing() { return false; }
    virtual void probeLocalNetwork() = 0;
    // The system settings at a privacy anchor, with the default fallback pane. Nothing when a
    // settings window opened, else one line for the panel naming what to install.
    virtual std::optional<std::string> openPrivacyPane(const std::string& anchor) = 0;

    // --- the pairing coordinator ---
    virtual Phase pairingPhase() = 0;
    virtual std::vector<Ticket> pendingRequests() = 0;
    // The coordinator's clock, absolute time, for each ticket's countdown.
    virtual double pairingNow() = 0;
    virtual std::optional<int> frontRequestRemainingSeconds() = 0;
    virtual void tickPairing() = 0;
    virtual bool legacyDetected() = 0;
    virtual bool pairingModeActive() = 0;
    virtual bool allowsPayload() = 0;
    virtual LegacyPolicy legacyPolicy() = 0;
    virtual void setLegacyPolicy(LegacyPolicy policy) = 0;
    virtual std::optional<std::string> lastPeerModel() = 0;
    virtual void approve(const platform::Bytes& requestID) = 0;
    virtual void deny(const platform::Bytes& requestID) = 0;
    virtual void rejectCurrentPeer() = 0;
    virtual void allowLegacyThisRun() = 0;
    virtual void setPairingMode(bool on) = 0;
    virtual void disconnectCurrentPeer() = 0;
    virtual void revoke(const std::string& deviceID) = 0;

    // --- the trust store ---
    virtual std::vector<TrustedPeer> trustedPeers() = 0;
    virtual std::optional<TrustedPeer> trustedPeer(const std::string& deviceID) = 0;

    // --- the display services (slot 0 primary, 1 second) and the main-display switch ---
    virtual DisplayLink displayLinkStatus() = 0;
    virtual uint32_t virtualDisplayID(int slot) = 0;
    virtual std::optional<std::string> displayOwnerDeviceID(int slot) = 0;
    virtual bool isMainDisplay(uint32_t id) = 0;
    virtual bool setMainDisplay(uint32_t id) = 0;
    virtual bool restoreMainDisplay(std::function<uint32_t()> currentVirtualID) = 0;

    // --- audio forwarding ---
    virtual bool audioForwardEnabled() = 0;
    virtual bool micInUse() = 0;
    virtual bool audioForwardRemembered() = 0;
    virtual void setAudioForwardEnabled(bool on) = 0;
    // The switch is on, but no sound server answers: nothing can be forwarded.
    virtual bool audioServerMissing() { return false; }

    // --- the display settings, on the primary slot's service; `source` names the panel ---
    virtual void applyCaptureMode(DisplayCaptureMode mode, const std::string& source) = 0;
    virtual void applyMirrorFit(DisplayMirrorFit fit, const std::string& source) = 0;
    virtual void applyQuality(DisplayQuality quality, const std::string& source) = 0;
    virtual void applyDisplaySize(DisplaySize size, const std::string& source) = 0;
    virtual void setTransportPreference(DisplayTransport preference, std::optional<DisplayTransport> previous) = 0;
    // The desktop's display settings, with the fallbacks when its tool cannot start; the
    // answer as for a privacy pane.
    virtual std::optional<std::string> openDisplaySettings() = 0;

    // --- the transfer store and window ---
    virtual TransferSummary transferSummary() = 0;
    // Closes the panel, marks the items seen and opens the transfer window.
    virtual void openTransferWindow() = 0;

    // --- updates ---
    virtual bool hasUnseenUpdate() = 0;
    virtual std::string currentVersion() = 0;
    // The build's own version ("0.1.0+git…"), shown where there is room for it.
    virtual std::string buildVersion() { return currentVersion(); }
    virtual void checkUpdateIfDueOnPanelOpen() = 0;
    virtual void installAvailableUpdate() = 0;
    virtual UpdateState updateState() = 0;
    virtual void checkUpdateNow() = 0;
    virtual void cancelUpdateDownload() = 0;
    virtual void openUpdateDownload() = 0;

    // --- the pasteboard, the log, the onboarding window and the app ---
    // Puts `text` on the general pasteboard in place of what it held.
    virtual void copyText(const std::string& text) = 0;
    // The diagnostic log's folder (ending in "/") and file.
    virtual std::string logDirectory() = 0;
    virtual std::string logPath() = 0;
    // The desktop shows or opens the path; `failed` runs (on any thread) when its tools could
    // not, with true for a reveal.
    virtual void revealFile(const std::string& path, std::function<void(bool revealing)> failed) = 0;
    virtual void openFolder(const std::string& path, std::function<void(bool revealing)> failed) = 0;
    virtual void dismissPanelForExternalWindow() = 0;
    virtual void showOnboarding() = 0;
    virtual void quitApp() = 0;

    // --- the user defaults of the five display settings ---
    virtual platform::Settings& settings() = 0;

    // Calls `changed` after every published change of a shown service (hub state and second
    // slot, the coordinator's fields and trust revision, the update phase, the permissions, the
    // transfer store's items, unread count, progress and consent);
    // the subscriptions end the watch.
    virtual std::vector<platform::Subscription> observe(std::function<void()> changed) = 0;
};
