/*
 * Replaces the neighbours of a display service with objects that answer from public fields and log
 * what they are asked, so a test can steer the service and read back its requests. Calls take
 * effect at once, on the caller's thread, and nothing here locks. Handlers that the service
 * installs are stored: the session fires its own through end(), while the dialer's wait for the
 * test to call them.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/service/DisplayServiceSeams.h"
#include "display/service/MacDisplaySessionSeam.h"
#include "seams/HubServices.h"

// Recording stand-ins for what the display service drives, for tests on the virtual clock.

// A connection whose address, link and state the test sets; it records start and cancel.
class FakeDisplayConnection final : public platform::StreamConnection {
public:
    FakeDisplayConnection(std::string host, platform::LinkKind kind) : host_(std::move(host)), kind_(kind) {}
    // The handler is kept but not called, and state_ stays at setup, so start() alone does not
    // make the connection report ready.
    void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
    void start(platform::QueuePtr) override { started = true; }
    // Receiving and sending drop their callbacks: no data arrives and no completion runs, so code
    // that waits for one keeps waiting.
    void receive(size_t, size_t, ReceiveHandler) override {}
    void send(platform::Bytes, SendCompletion) override {}
    void finishSending(SendCompletion) override {}
    void cancel() override { cancelled = true; }
    platform::ConnectionState state() const override { return state_; }
    std::string remoteHost() const override { return host_; }
    platform::LinkKind linkKind() const override { return kind_; }

    bool started = false;
    bool cancelled = false;

private:
    std::string host_;
    platform::LinkKind kind_;
    platform::ConnectionState state_ = platform::ConnectionState::setup;
    StateHandler handler_;
};

inline std::shared_ptr<FakeDisplayConnection> connectionFrom(std::string host,
                                                             platform::LinkKind kind = platform::LinkKind::wifi) {
    return std::make_shared<FakeDisplayConnection>(std::move(host), kind);
}

// A session whose readings the test sets; every operation is recorded in order.
class FakeDisplaySession final : public MacDisplaySessionSeam {
public:
    explicit FakeDisplaySession(platform::StreamConnectionPtr connection, bool forceExtended)
        : video(std::move(connection)), forceExtended(forceExtended) {}

    void start() override { calls.push_back("start"); }
    // Each of the three ending calls logs first and then runs end(). A second stop therefore still
    // shows in calls, although the termination handler runs once. The video connection is left
    // alone, so a cancel recorded on it did not come from here.
    void stop(const std::string& reason) override {
        calls.push_back("stop:" + reason);
        end();
    }
    void terminateFromPreemption() override {
        calls.push_back("preempted");
        end();
    }
    void terminateFromPageClosed() override {
        calls.push_back("pageClosed");
        end();
    }
    void setOnTerminated(TerminationHandler handler) override { onTerminated = std::move(handler); }
    // Only the request is logged. mode keeps its value, so a test that wants the service to see
    // the new mode must set it.
    void switchCaptureMode(DisplayCaptureMode mode) override {
        calls.push_back(std::string("switch:") + std::string(mode.rawValue()));
    }
    void restartStreamingForCapturePreferenceChange(const std::string& note) override {
        calls.push_back("restart:" + note);
    }
    void attachCursorChannel(platform::StreamConnectionPtr connection) override {
        calls.push_back("cursor");
        cursors.push_back(std::move(connection));
    }
    bool videoConnectionIsReady() const override { return ready; }
    std::string videoConnectionStateText() const override { return ready ? "ready" : "preparing"; }
    bool isTerminating() const override { return terminating; }
    double secondsSincePeerActivity() const override { return silentSeconds; }
    std::string transportLabel() const override { return label; }
    bool hasStartedStreaming() const override { return streaming; }
    DisplayCaptureMode currentCaptureMode() const override { return mode; }
    DisplayMirrorFit currentMirrorFit() const override { return fit; }
    DisplayQuality currentQuality() const override { return quality; }

    // Both flags are set before the handler runs, so a handler that calls stop() again gets
    // straight back. The handler is moved to a local, and the member is cleared because a
    // moved-from function has unspecified content. This also lets the handler install another one
    // without destroying the function that is running.
    void end() {
        if (ended) return;
        ended = true;
        terminating = true;
        auto handler = std::move(onTerminated);
        onTerminated = nullptr;
        if (handler) handler(*this);
    }

    platform::StreamConnectionPtr video;
    bool forceExtended;
    std::vector<std::string> calls;
    std::vector<platform::StreamConnectionPtr> cursors;
    TerminationHandler onTerminated;
    // ended guards the single notification, while terminating is what the service can read. A test
    // may set terminating alone to show a session that is closing but has not reported its end.
    bool ended = false;
    bool ready = true;
    bool terminating = false;
    double silentSeconds = 0;
    std::string label = "Wi-Fi";
    bool streaming = false;
    DisplayCaptureMode mode = DisplayCaptureMode::virtual_;
    DisplayMirrorFit fit = DisplayMirrorFit::complete;
    DisplayQuality quality = DisplayQuality::best;
};

// Messages are kept per slot, which shows who was told what but not the order between the two
// slots.
class RecordingDisplayHub final : public DisplayHubSeam {
public:
    void sendToPrimaryOnly(const LumaroMessage& message) override { toPrimary.push_back(message); }
    void sendToSecondary(const LumaroMessage& message) override { toSecondary.push_back(message); }
    bool hasAnyControlChannel() const override { return controlChannel; }
    std::optional<std::string> trustedPrimaryAddress() const override { return primaryAddress; }
    std::optional<std::string> trustedSecondaryAddress() const override { return secondaryAddress; }
    std::optional<std::string> trustedPrimaryLocalAddress() const override { return primaryLocalAddress; }
    std::optional<std::string> trustedSecondaryLocalAddress() const override { return secondaryLocalAddress; }
    bool primaryTabletIsTrusted() const override { return primaryTrusted; }

    std::vector<LumaroMessage> toPrimary;
    std::vector<LumaroMessage> toSecondary;
    bool controlChannel = true;
    // The fixture's admitted() connects from this same address, so the two must change together.
    std::optional<std::string> primaryAddress = "192.168.1.10";
    std::optional<std::string> secondaryAddress = "192.168.1.20";
    std::optional<std::string> primaryLocalAddress = "192.168.1.5";
    std::optional<std::string> secondaryLocalAddress = "192.168.1.5";
    bool primaryTrusted = true;
};

// Forced and plain stops, and keep-alive on and off, log different texts, so a test can compare
// the whole sequence at once.
class RecordingUsbDialer final : public DisplayUsbDialerSeam {
public:
    void start() override { calls.push_back("start"); }
    void stop(bool force) override { calls.push_back(force ? "stop(force)" : "stop"); }
    void sessionEnded() override { calls.push_back("sessionEnded"); }
    void setKeepAlive(bool on) override { calls.push_back(on ? "keepAlive(on)" : "keepAlive(off)"); }
    bool isUSBPresent() const override { return present; }
    void startPresenceMonitor() override { calls.push_back("presenceMonitor"); }
    void setOnVideo(ConnectionHandler handler) override { onVideo = std::move(handler); }
    void setOnCursor(ConnectionHandler handler) override { onCursor = std::move(handler); }
    void setOnPresenceChanged(PresenceHandler handler) override { onPresence = std::move(handler); }

    std::vector<std::string> calls;
    // Changing this fires nothing; a test that simulates plugging in must also call onPresence.
    bool present = false;
    ConnectionHandler onVideo;
    ConnectionHandler onCursor;
    PresenceHandler onPresence;
};

class RecordingMacVirtualDisplay final : public MacVirtualDisplaySeam {
public:
    uint32_t displayID() const override { return 77; }
    uint32_t serialNumberForLog() const override { return 0x4C4D0002; }
    // The size is logged whatever the answer. sizeChanges is a fixed reply, not a comparison with
    // the previous size.
    bool applyDisplaySize(DisplaySize size) override {
        sizes.push_back(size);
        return sizeChanges;
    }
    std::vector<DisplaySize> sizes;
    bool sizeChanges = true;
};

class RecordingMenuBar final : public MenuBarDisplaySeam {
public:
    void enterRemoteDisplayMode() override { ++calls; }
    int calls = 0;
};

class RecordingWake final : public RemoteInputWakeSeam {
public:
    void noteRemoteInput() override { calls.push_back("noteRemoteInput"); }
    // The reason is copied into the text because a view need not outlive the call. Reason "x" with
    // includeLocked logs "wake:x:locked".
    void wakeForDisplaySession(std::string_view reason, bool includeLocked) override {
        calls.push_back("wake:" + std::string(reason) + (includeLocked ? ":locked" : ""));
    }
    std::vector<std::string> calls;
};

class FixedAccessibility final : public AccessibilityPermissionSeam {
public:
    bool isProcessTrusted() override { return trusted; }
    bool trusted = true;
};
