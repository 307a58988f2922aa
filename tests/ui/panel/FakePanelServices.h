/*
 * Answers the panel model's questions from public fields and records what the model asks for. A
 * test writes the fields, lets the model act, then reads the counters, argument lists or ordered
 * texts. Most requests leave the answering fields alone, so a denied ticket stays in tickets until
 * the test removes it; the login, boot lock, legacy policy, main display and audio setters do
 * change what later queries return. Changing a field notifies nobody: the test calls publish for
 * that. The free functions at the end build matching cards, tickets and trusted peers.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "trust/MacPairingCoordinator.h"
#include "ui/panel/PanelServices.h"

// The panel's neighbours as plain fields, with a count of every call that acts.
class FakePanelServices : public PanelServices {
public:
    ConnectionState state = ConnectionState::idle();
    std::optional<SecondDevice> second;
    std::string transportLabel;
    Addresses addresses;
    bool usbPresent = false;
    bool loginEnabled = false;
    bool loginNeedsApproval = false;
    bool bootLock = false;
    Phase phase = Phase::idle();
    std::vector<Ticket> tickets;
    // The time used for ticket countdowns. It stands still until a test changes it and is separate
    // from the executor's virtual clock.
    double now = 800'000'000;
    bool legacy = false;
    bool pairingMode = false;
    bool payload = false;
    LegacyPolicy policy = LegacyPolicy::prompt;
    std::optional<std::string> lastModel;
    // What the settings' openers answer: nothing while a settings window opens.
    std::optional<std::string> settingsMissing;
    std::vector<TrustedPeer> peers;
    DisplayLink link;
    // Zero means that the slot has no virtual display yet; isMainDisplay answers false for it.
    uint32_t virtualIDs[2] = {0, 0};
    std::optional<std::string> owner;
    // ID 1 is the display that is main before any change, and restoreMainDisplay returns to it.
    uint32_t mainID = 1;
    bool setMainResult = true;
    bool restoreResult = true;
    bool audioOn = false;
    bool mic = false;
    bool audioRemembered = false;
    bool updateOffered = false;
    std::string version = "1.4.2";
    platform::MemorySettings store;
    bool screenGranted = true;
    bool axTrusted = true;
    LocalNetwork localNetwork = LocalNetwork::granted;
    bool avahiMissing = false;
    bool soundServerMissing = false;
    // A desktop without the Avahi daemon and without a sound server, the forwarding switch on
    // from an earlier run: the local-network probe cannot answer and nothing can be heard.
    void withoutDaemonAndSoundServer() {
        localNetwork = LocalNetwork::unknown;
        avahiMissing = true;
        audioOn = true;
        audioRemembered = true;
        soundServerMissing = true;
    }
    // What the login item does with a request: the state afterwards, and whether it waits.
    std::function<bool(bool)> loginAnswer = [](bool on) { return on; };
    bool loginWaitsAfterSet = false;
    // The forwarder refuses to switch on while the microphone is in use.
    bool audioRefusesWithMic = true;
    TransferSummary transfer;
    UpdateState update;
    std::string logFolder = "/nonexistent/log/";
    std::string logFile = "/nonexistent/log/lumaro_gesture.log";

    // Calls that act, by name; the arguments of some.
    std::map<std::string, int> calls;
    std::vector<platform::Bytes> approved, denied;
    std::vector<std::string> revoked;
    std::vector<LegacyPolicy> policiesSet;
    std::vector<uint32_t> setMainIDs;
    // Kept uncalled, so a test can change virtualIDs after the restore and check that the source
    // reads the current ID.
    std::function<uint32_t()> restoreSource;
    std::vector<std::function<void()>> observers;
    // The display service's calls in order, as text: "captureMode virtual Mac 面板",
    // "transport wifi auto", ...
    std::vector<std::string> displayCalls;
    // What the five keys held at each of those calls ("virtual,complete,best,larger,auto").
    std::vector<std::string> storedAtCall;
    std::vector<bool> audioSets, loginSets;
    std::vector<std::pair<bool, std::string>> bootSets;
    std::vector<std::string> copied, panes, revealed, openedFolders;
    // Every acting call of the lower half, in order.
    std::vector<std::string> order;

    // Tells the observers that something changed.
    void publish() {
        // Runs in the order of registration. A callback must not call observe from here, because
        // growing the vector would invalidate the loop.
        for (auto& o : observers) o();
    }
    int count(const std::string& name) const {
        // Looking up with find keeps this const and adds no zero entry for a call that was never
        // made.
        auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }

    ConnectionState hubState() override { return state; }
    SessionNote session;
    SessionNote sessionNote() override { return session; }
    std::optional<SecondDevice> secondDevice() override { return second; }
    void startHub() override { ++calls["startHub"]; }
    std::string currentTransportLabel() override { return transportLabel; }
    Addresses currentConnectableAddresses() override { return addresses; }
    void disconnectSecondary() override { ++calls["disconnectSecondary"]; }
    void startUSBPresenceMonitor() override { ++calls["startUSBPresenceMonitor"]; }
    bool isUSBPresent() override { return usbPresent; }
    void startAccessibilityMonitoring() override { ++calls["startAccessibilityMonitoring"]; }
    void stopAccessibilityMonitoring() override { ++calls["stopAccessibilityMonitoring"]; }
    void refreshLocalNetwork(bool) override { ++calls["refreshLocalNetwork"]; }
    bool launchAtLoginEnabled() override { return loginEnabled; }
    bool launchAtLoginRequiresApproval() override { return loginNeedsApproval; }
    bool bootAutoLockEnabled() override { return bootLock; }
    bool setLaunchAtLogin(bool on) override {
        loginSets.push_back(on);
        // The answer decides the stored state, which may differ from the request. With loginAnswer
        // returning false and loginWaitsAfterSet true, switching on returns false yet reports that
        // approval is needed; switching off clears the approval flag.
        loginEnabled = loginAnswer(on);
        loginNeedsApproval = on && loginWaitsAfterSet;
        return loginEnabled;
    }
    void setBootAutoLock(bool on, const std::string& source) override {
        bootSets.emplace_back(on, source);
        bootLock = on;
    }
    bool screenCaptureGranted() override { return screenGranted; }
    void requestScreenCapture() override { order.push_back("requestScreenCapture"); }
    bool accessibilityTrusted() override { return axTrusted; }
    std::optional<std::string> requestAccessibility() override {
        order.push_back("requestAccessibility");
        // An empty optional means that the settings window opened; a text names what was missing.
        return settingsMissing;
    }
    LocalNetwork localNetworkStatus() override { return localNetwork; }
    bool localNetworkServiceMissing() override { return avahiMissing; }
    void probeLocalNetwork() override { order.push_back("probeLocalNetwork"); }
    std::optional<std::string> openPrivacyPane(const std::string& anchor) override {
        // The bare anchor goes to panes and a prefixed copy to order, so a test can check the
        // argument alone or its place among other actions.
        panes.push_back(anchor);
        order.push_back("pane " + anchor);
        return settingsMissing;
    }
    Phase pairingPhase() override { return phase; }
    std::vector<Ticket> pendingRequests() override { return tickets; }
    double pairingNow() override { return now; }
    std::optional<int> frontRequestRemainingSeconds() override {
        if (tickets.empty()) return std::nullopt;
        // The first ticket alone decides the value, measured against the field now; later tickets
        // have no influence.
        return tickets.front().remainingSeconds(now);
    }
    // Counts the tick without expiring anything: tickets past their time remain until the test
    // removes them.
    void tickPairing() override { ++calls["tickPairing"]; }
    bool legacyDetected() override { return legacy; }
    bool pairingModeActive() override { return pairingMode; }
    bool allowsPayload() override { return payload; }
    LegacyPolicy legacyPolicy() override { return policy; }
    void setLegacyPolicy(LegacyPolicy p) override {
        policy = p;
        policiesSet.push_back(p);
    }
    std::optional<std::string> lastPeerModel() override { return lastModel; }
    // Records the request ID and leaves tickets and phase as they are, so the test can still
    // compare the ID with its ticket.
    void approve(const platform::Bytes& id) override { approved.push_back(id); }
    void deny(const platform::Bytes& id) override { denied.push_back(id); }
    void rejectCurrentPeer() override { ++calls["rejectCurrentPeer"]; }
    void allowLegacyThisRun() override { ++calls["allowLegacyThisRun"]; }
    // On and off are counted under separate names, so a test can tell which direction was asked
    // for.
    void setPairingMode(bool on) override { ++calls[on ? "setPairingMode(true)" : "setPairingMode(false)"]; }
    void disconnectCurrentPeer() override { ++calls["disconnectCurrentPeer"]; }
    void revoke(const std::string& id) override { revoked.push_back(id); }
    std::vector<TrustedPeer> trustedPeers() override { return peers; }
    std::optional<TrustedPeer> trustedPeer(const std::string& id) override {
        for (const auto& p : peers)
            if (p.deviceID == id) return p;
        return std::nullopt;
    }
    DisplayLink displayLinkStatus() override { return link; }
    // Slot 1 reads the second ID; any other number falls back to the first, which keeps the index
    // in range.
    uint32_t virtualDisplayID(int slot) override { return virtualIDs[slot == 1 ? 1 : 0]; }
    // Ownership is modelled for slot 0 alone; other slots report no owner whatever the field
    // holds.
    std::optional<std::string> displayOwnerDeviceID(int slot) override { return slot == 0 ? owner : std::nullopt; }
    bool isMainDisplay(uint32_t id) override {
        // Counted because tests measure how often, and when, the model reads the main-display flag
        // again.
        ++calls["isMainDisplay"];
        return id != 0 && id == mainID;
    }
    bool setMainDisplay(uint32_t id) override {
        // Recorded before the result is considered, so a refused attempt shows up here too while
        // mainID keeps its old value.
        setMainIDs.push_back(id);
        if (setMainResult) mainID = id;
        return setMainResult;
    }
    bool restoreMainDisplay(std::function<uint32_t()> source) override {
        ++calls["restoreMainDisplay"];
        // The source is kept even when the restore is refused, and it is not called here.
        restoreSource = std::move(source);
        if (restoreResult) mainID = 1;
        return restoreResult;
    }
    bool audioForwardEnabled() override { return audioOn; }
    bool micInUse() override { return mic; }
    // A missing sound server is reported only while forwarding is on; with the switch off the
    // answer is false.
    bool audioServerMissing() override { return soundServerMissing && audioOn; }
    bool audioForwardRemembered() override { return audioRemembered; }
    void setAudioForwardEnabled(bool on) override {
        // The request is recorded even if it is then refused. Refusal needs all three: switching
        // on, a microphone in use and audioRefusesWithMic; switching off goes through.
        // audioRemembered is left to the test.
        audioSets.push_back(on);
        if (on && mic && audioRefusesWithMic) return;
        audioOn = on;
    }
    void applyCaptureMode(DisplayCaptureMode mode, const std::string& source) override {
        displayCalls.push_back("captureMode " + std::string(mode.rawValue()) + " " + source);
        // Taken at the moment of the call, this shows whether the new choice was already in the
        // settings when the service heard of it.
        storedAtCall.push_back(stored());
    }
    void applyMirrorFit(DisplayMirrorFit fit, const std::string& source) override {
        displayCalls.push_back("mirrorFit " + std::string(fit.rawValue()) + " " + source);
        storedAtCall.push_back(stored());
    }
    void applyQuality(DisplayQuality quality, const std::string& source) override {
        displayCalls.push_back("quality " + std::string(quality.rawValue()) + " " + source);
        storedAtCall.push_back(stored());
    }
    void applyDisplaySize(DisplaySize size, const std::string& source) override {
        displayCalls.push_back("displaySize " + std::string(size.rawValue()) + " " + source);
        storedAtCall.push_back(stored());
    }
    void setTransportPreference(DisplayTransport preference, std::optional<DisplayTransport> previous) override {
        // A missing previous preference is written as "-", so the text keeps three words after the
        // split at spaces.
        displayCalls.push_back("transport " + std::string(preference.rawValue()) + " " +
                               (previous ? std::string(previous->rawValue()) : "-"));
        storedAtCall.push_back(stored());
    }
    std::optional<std::string> openDisplaySettings() override {
        ++calls["openDisplaySettings"];
        return settingsMissing;
    }
    TransferSummary transferSummary() override { return transfer; }
    void openTransferWindow() override { ++calls["openTransferWindow"]; }
    bool hasUnseenUpdate() override { return updateOffered; }
    std::string currentVersion() override { return version; }
    std::string build;  // empty: the short version
    std::string buildVersion() override { return build.empty() ? version : build; }
    void checkUpdateIfDueOnPanelOpen() override { ++calls["checkUpdateIfDueOnPanelOpen"]; }
    void installAvailableUpdate() override { ++calls["installAvailableUpdate"]; }
    UpdateState updateState() override { return update; }
    void checkUpdateNow() override { ++calls["checkUpdateNow"]; }
    void cancelUpdateDownload() override { ++calls["cancelUpdateDownload"]; }
    void openUpdateDownload() override { ++calls["openUpdateDownload"]; }
    void copyText(const std::string& text) override { copied.push_back(text); }
    std::string logDirectory() override { return logFolder; }
    std::string logPath() override { return logFile; }
    void revealFile(const std::string& path, std::function<void(bool)> failed) override {
        revealed.push_back(path);
        // The flag passed back differs by call: true from here, false from openFolder. An empty
        // callback is skipped.
        if (desktopFails && failed) failed(true);
    }
    void openFolder(const std::string& path, std::function<void(bool)> failed) override {
        openedFolders.push_back(path);
        if (desktopFails && failed) failed(false);
    }
    // Neither the file manager nor xdg-open answers.
    bool desktopFails = false;
    void dismissPanelForExternalWindow() override { order.push_back("dismissPanel"); }
    void showOnboarding() override { order.push_back("showOnboarding"); }
    void quitApp() override { ++calls["quitApp"]; }

    // What the five keys held when the service was called: the panel stores first.
    std::string stored() {
        // The second half of the comma test matters when leading keys are missing, since out is
        // then still empty. Five keys give four commas in any case: with "larger" stored for the
        // size alone the result is ",,,larger,", so positions stay readable.
        std::string out;
        for (const char* key :
             {"lm.displayCaptureMode", "lm.mirrorFit", "lm.displayQuality", "lm.displaySize", "lm.displayTransport"}) {
            if (!out.empty() || std::string(key) != "lm.displayCaptureMode") out += ",";
            out += store.string(key).value_or("");
        }
        return out;
    }
    platform::Settings& settings() override { return store; }
    std::vector<platform::Subscription> observe(std::function<void()> changed) override {
        // The position identifies the observer for good, because entries are never erased.
        const size_t index = observers.size();
        observers.push_back(std::move(changed));
        std::vector<platform::Subscription> subs;
        // Cancelling replaces the callback with an empty one instead of erasing it, which would
        // shift the indexes held by other subscriptions. The action uses this object, so the fake
        // must still exist when it runs.
        subs.emplace_back([this, index] { observers[index] = [] {}; });
        return subs;
    }
};

// A verified tablet's card and a ticket for it.
inline MacPairingCoordinator::PeerCard tabletCard(const std::string& id, const std::string& name,
                                                  std::optional<std::string> model = std::nullopt) {
    MacPairingCoordinator::PeerCard card;
    card.deviceID = id;
    card.name = name;
    // The same for each card, while trustedTablet derives its fingerprint from the ID. A card and
    // a trusted peer with equal IDs therefore have different keys unless a test sets them alike.
    card.fingerprint = "AB12-CD34-EF56-7890";
    card.role = PeerRole::ipad;
    card.appVersion = "2.0";
    card.model = std::move(model);
    return card;
}

inline MacPairingCoordinator::PairingRequestTicket tabletTicket(const std::string& id, const std::string& name,
                                                                double expiresAt, uint8_t tag) {
    MacPairingCoordinator::PairingRequestTicket t;
    // The tag alone sets request IDs apart, so tickets used in one test need different tags.
    t.requestID = platform::Bytes{tag, 2, 3, 4};
    t.card = tabletCard(id, name);
    // Gives the ticket a lifetime of 60 seconds, counted back from the expiry.
    t.receivedAt = expiresAt - 60;
    t.expiresAt = expiresAt;
    return t;
}

inline TrustedPeer trustedTablet(const std::string& id, const std::string& name) {
    TrustedPeer p;
    p.deviceID = id;
    p.displayName = name;
    p.fingerprint = "FP-" + id;
    p.role = PeerRole::ipad;
    // Equal for all peers built here and earlier than the fake's now, so their order in a list
    // comes from the test and not from their pairing time.
    p.pairedAt = 700'000'000;
    return p;
}
