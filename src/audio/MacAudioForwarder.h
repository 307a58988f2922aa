#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/MacMicMonitor.h"
#include "audio/MacSystemAudioTap.h"
#include "audio/wire/AudioWire.h"
#include "core/accept/AcceptGuard.h"
#include "core/protocol/LumaroMessage.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/InterfaceAddresses.h"
#include "platform/LogThrottle.h"
#include "platform/Network.h"
#include "platform/Settings.h"
#include "platform/SystemAudio.h"
#include "platform/WifiInterfaces.h"
#include "seams/HubAudioSeams.h"

// Carries audio between the Mac and the tablet on a channel of its own: a TCP listener whose
// port and addresses it announces in `audioChannel`, or a tunnel dialled to the tablet's port
// 57323 over USB. At most one audio connection is in use. In forwarding mode the system audio
// is captured and sent as PCM; in microphone mode (switched by the tablet) nothing is
// captured and the tablet's microphone is played. All channel work runs on one serial queue.
class MacAudioForwarder final : public MacAudioForwarderSeam, public std::enable_shared_from_this<MacAudioForwarder> {
public:
    enum class AudioTransport { wifi, usb };
    static const char* rawValue(AudioTransport t) { return t == AudioTransport::wifi ? "Wi-Fi" : "USB"; }

    static constexpr uint16_t usbPort = 57323;
    static constexpr const char* defaultsKey = "lm.audioForward";
    static constexpr const char* queueLabel = "com.lumaro.audio.forward";
    static constexpr double serveWindow = 4.0;  // a connection that wrote this recently keeps its place
    static constexpr double armDelay = 0.25;
    static constexpr double formatRepeat = 2.0;
    static constexpr double formatRepeatLog = 30.0;
    static constexpr int maxInFlight = 48;
    static constexpr double dropLogInterval = 2.0;
    // Refused connections: at most one line this often, the ones held back counted into the next.
    static constexpr double refusalLogInterval = 1.0;
    // What may wait for the queue before the trust check has seen it: the channel serves one
    // tablet at a time, which dials one connection and may redial once while the last still
    // waits; twice that in all, for a second tablet or strangers' dials in between.
    static constexpr platform::AcceptBounds listenerBounds{.pending = 4, .pendingPerHost = 2};
    static constexpr double micKeepaliveInterval = 1.0;
    static constexpr size_t micReceiveMax = 32'768;
    // Supervision of the channel.
    static constexpr double tickInterval = 1.0;
    static constexpr double healthDelay = 2.0;
    static constexpr double probeAfter = 2.0;
    static constexpr double stallAfter = 3.0;
    static constexpr double movingWindow = 2.0;
    static constexpr double playingReuse = 1.0;
    static constexpr double stallWindow = 60.0;
    static constexpr double stallHold = 30.0;
    static constexpr double rearmAfterHold = 0.5;
    static constexpr double quietBeforeSwitch = 1.5;
    static constexpr double switchSpacing = 5.0;
    static constexpr double overlapAge = 2.0;
    static constexpr double usbQuickDeath = 1.0;
    static constexpr int usbFuseTrip = 3;
    static constexpr double usbStable = 30.0;
    static constexpr double diagnosticInterval = 5.0;
    static constexpr double dialBackoffSteps[] = {1, 2, 4, 8, 16, 30};
    static constexpr size_t dialBackoffLast = std::size(dialBackoffSteps) - 1;

    // The USB dialer of the audio port.
    struct Dialer {
        std::function<void()> start;
        std::function<void()> stop;
        std::function<void(std::function<void(platform::StreamConnectionPtr)>)> setOnAudio;
    };

    struct Environment {
        platform::Clock& clock;
        platform::QueuePtr queue;
        platform::NetworkStack& network;
        platform::InterfaceLister& interfaces;
        platform::WifiInterfaces& wifi;
        platform::Settings& settings;
        platform::SystemAudio& systemAudio;
        Dialer dialer;
        std::function<void(const LumaroMessage&)> sendToPeer;
        // Addresses of the control links on which a tablet proved a trusted identity.
        std::function<std::vector<std::string>()> trustedPeerAddresses;
        std::function<bool()> isUSBPresent;
        std::function<void()> startPresenceMonitor;
        // Whether the display transport preference is "wifi" only.
        std::function<bool()> displayTransportIsWifi;
        std::function<std::optional<VolumeState>()> volume;
        std::shared_ptr<MacMicMonitorSeam> micMonitor;
    };

    static std::shared_ptr<MacAudioForwarder> make(Environment environment);

    // The panel's switch; returns at once.
    void setEnabled(bool on);
    bool isEnabled() const;
    bool isMicInUse() const;
    // While the switch is on: no sound server answers, so nothing can be forwarded until the
    // user installs or starts one. Asked again every second until one answers.
    bool soundServerMissing() const { return soundServerMissing_; }
    // The status line for the panel, in the app's language.
    std::pair<std::string, bool> liveStatus() const;
    bool rememberedEnabled() const;
    void restoreRememberedState();

    // MacAudioForwarderSeam
    void peerBecameReachable() override;
    void setMicWanted(bool on) override;

    // For tests: the listener's port, and what runs (read on the queue).
    std::optional<uint16_t> listenerPortForTesting() const;
    bool hasConnectionForTesting() const { return static_cast<bool>(connection_); }
    bool isConnectionReadyForTesting() const { return connectionReady_; }
    bool hasTapForTesting() const { return static_cast<bool>(tap_); }
    bool hasFallbackForTesting() const { return static_cast<bool>(sckFallback_); }
    int pendingSendsForTesting() const { return pendingSends_; }
    int64_t droppedFramesForTesting() const { return droppedFrames_; }
    uint32_t sampleRateForTesting() const { return sampleRate_; }
    float forwardGainForTesting() const { return forwardGain_; }
    double lastAudibleAtForTesting() const { return lastAudibleAt_; }
    std::vector<std::string> candidateHostsForTesting() const { return candidateHosts(); }
    std::optional<AudioTransport> currentTransportForTesting() const { return currentTransport_; }
    int stallAbandonCountForTesting() const { return stallAbandonCount_; }
    double stallHoldUntilForTesting() const { return stallHoldUntil_; }
    double usbSuspendedUntilForTesting() const { return usbSuspendedUntil_; }
    int usbFuseLevelForTesting() const { return usbFuseLevel_; }
    int usbFailStreakForTesting() const { return usbFailStreak_; }

    // The block scaled by the Mac's output volume and mute; the pure rule is in AudioSamples.
    std::vector<uint8_t> applyVolumeGain(const std::vector<uint8_t>& pcm);
    void noteAudioEnergy(const std::vector<uint8_t>& pcm);

private:
    explicit MacAudioForwarder(Environment environment);
    double now() const { return env_.clock.uptime(); }
    void log(const std::string& text) const;
    void setStatus(const char* format, std::string arg, bool warn);
    std::string transportText(std::optional<AudioTransport> t) const;

    // Channel and connections, on the queue.
    void startChannel();
    void stopChannel();
    void ensureListener();
    void replyPort(bool closed);
    std::vector<std::string> candidateHosts() const;
    void accept(platform::StreamConnectionPtr connection, bool needsStart, AudioTransport transport);
    // One refusal line, throttled; on the queue.
    void logRefusal(std::string line);
    bool isTrustedPeer(const std::string& host) const;
    void handleConnectionReady();
    void handleConnectionDown();
    bool usbWanted() const;
    void applyDialRule();

    // PCM pipeline and microphone path, on the queue.
    void startTap();
    void teardownTap();
    void startSCKFallback(bool allowWithoutTap);
    void sendFormat(uint32_t sampleRate, uint8_t channels, bool force);
    void sendPCM(const std::vector<uint8_t>& pcm);
    void onCapturedBlock(const std::vector<uint8_t>& pcm, size_t frames);
    void receiveMic(platform::StreamConnectionPtr connection);
    void handleMic(AudioWire::Frame type, const std::vector<uint8_t>& payload);

    // Supervision: stalls, transport steering, re-dials and the USB fuse, on the queue.
    void armTapIfStillHealthy();
    void startTransportTicker();
    void reliabilityTick();
    void tickTransport();
    void switchTransport(AudioTransport target, const std::string& reason);
    void scheduleHealthCheck();
    void probeLinkThenRecover();
    void reportDiagnosticsIfNeeded();
    // Asks the system whether its sound server is there; one line when that changes.
    void checkSoundServer();
    void nudgePeerToReconnect();
    void rearmDialerIfNeeded();
    void abandonStalledAudio(const std::string& reason, bool captureStall);
    void noteUsbLifetime(double lifetime);
    bool isAnythingPlaying();
    // Forgets the current connection without the down path's reports, and cancels it.
    void dropConnection();
    static void cancelWork(std::optional<platform::CancelToken>& work);

    template <typename F>
    void onQueue(F work);

    Environment env_;

    mutable std::mutex lock_;           // enabled_, micWanted_, the status line
    std::atomic<bool> enabled_{false};  // written under lock_, read on the queue without it
    std::atomic<bool> micWanted_{false};
    std::atomic<bool> soundServerMissing_{false};
    const char* statusFormat_;
    std::string statusArg_;
    bool statusWarn_ = false;

    platform::StreamListenerPtr listener_;
    std::shared_ptr<AcceptGuard> listenerGuard_;
    platform::StreamConnectionPtr connection_;
    bool connectionReady_ = false;
    std::shared_ptr<MacSystemAudioTap> tap_;
    std::shared_ptr<MacSCKAudioFallback> sckFallback_;
    int pendingSends_ = 0;
    uint64_t pcmSeq_ = 0;
    AudioFrameAccumulator micAccumulator_;
    double micLastRecvAt_ = 0;
    int64_t micFramesReceived_ = 0;
    double micKeepaliveAt_ = 0;
    std::optional<AudioTransport> currentTransport_;
    std::optional<AudioTransport> pendingTransport_;
    double readyAt_ = 0;
    int64_t sentSinceReady_ = 0;
    double lastWriteOkAt_ = 0;
    double lastAudibleAt_ = 0;
    float forwardGain_ = 1.0f;
    double lastPCMAt_ = 0;
    double lastFormatSentAt_ = 0;
    platform::LogThrottle formatRepeatLog_{formatRepeatLog};
    platform::LogThrottle backpressureLog_{dropLogInterval};
    // Anyone on the network may dial the listener as often as it likes. On the queue.
    platform::LogThrottle refusalLog_{refusalLogInterval, platform::LogThrottle::Gap::atLeast,
                                      platform::LogThrottle::kNever};
    std::optional<platform::CancelToken> tapArmWork_;
    bool formatSent_ = false;
    int64_t sentFrames_ = 0;
    int64_t droppedFrames_ = 0;
    int64_t capturedFrames_ = 0;
    uint32_t sampleRate_ = 48000;
    uint64_t captureRun_ = 0;  // counts teardowns, so a torn-down capture's late blocks are dropped
    size_t dialBackoffIndex_ = 0;
    int stallAbandonCount_ = 0;
    double stallAbandonWindowStart_ = 0;
    double stallHoldUntil_ = 0;
    bool audibleCache_ = false;
    double audibleCacheAt_ = 0;
    double lastSwitchAt_ = 0;
    int usbFailStreak_ = 0;
    double usbSuspendedUntil_ = 0;
    std::optional<AudioTransport> lastNotedPreference_;
    int usbFuseLevel_ = 0;
    std::optional<platform::CancelToken> healthWork_;
    std::optional<platform::CancelToken> transportTimer_;
    double lastDiagnosticAt_ = 0;
};
