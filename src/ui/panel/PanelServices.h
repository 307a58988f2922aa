#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/ConnectionState.h"
#include "platform/Base64.h"
#include "platform/Settings.h"
#include "platform/Subscription.h"
#include "trust/MacPairingCoordinator.h"
#include "trust/TrustedPeer.h"

// Every neighbour of the menu-bar panel, as the panel calls it. The app fills it from the real
// services; tests fake it. All calls come from the main queue; `observe` may call back on any
// thread.
class PanelServices {
  public:
    using Phase = MacPairingCoordinator::Phase;
    using Ticket = MacPairingCoordinator::PairingRequestTicket;
    using LegacyPolicy = MacPairingCoordinator::LegacyPolicy;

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

    virtual ~PanelServices() = default;

    // --- the hub ---
    virtual ConnectionState hubState() = 0;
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

    // --- updates ---
    virtual bool hasUnseenUpdate() = 0;
    virtual std::string currentVersion() = 0;
    virtual void checkUpdateIfDueOnPanelOpen() = 0;
    virtual void installAvailableUpdate() = 0;

    // --- the user defaults of the five display settings ---
    virtual platform::Settings& settings() = 0;

    // Calls `changed` after every published change of a shown service (hub state and second
    // slot, the coordinator's fields and trust revision, the update phase, the permissions);
    // the subscriptions end the watch.
    virtual std::vector<platform::Subscription> observe(std::function<void()> changed) = 0;
};
