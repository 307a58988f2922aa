#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "display/service/DisplayServiceSeams.h"
#include "display/service/MacDisplaySessionSeam.h"
#include "display/service/VirtualDisplaySeam.h"
#include "display/session/DisplayChangeMonitor.h"
#include "display/session/DisplayCursorChannel.h"
#include "display/session/EncodeSlot.h"
#include "display/session/FrameEncoding.h"
#include "display/session/FrameStatsReport.h"
#include "display/session/FrameWatch.h"
#include "display/session/MacCursorShapeSampler.h"
#include "display/session/PacedSend.h"
#include "display/session/ScreenCapturing.h"
#include "display/session/StreamPlan.h"
#include "display/session/StreamStatistics.h"
#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "display/settings/DisplaySize.h"
#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayFrameAccumulator.h"
#include "platform/Clock.h"
#include "platform/CursorImages.h"
#include "platform/DisplayReconfiguration.h"
#include "platform/Displays.h"
#include "platform/Executor.h"
#include "platform/GatheredSend.h"
#include "platform/LogThrottle.h"
#include "platform/Notifications.h"
#include "platform/ScreenLockState.h"
#include "platform/Screenshots.h"
#include "platform/Settings.h"
#include "platform/StreamConnection.h"
#include "platform/Subscription.h"
#include "platform/Workspace.h"
#include "seams/SessionNeighbours.h"

class MacWindowGrabSeam;
class StreamRebuildCoalescer;
class SystemGestureControllerSeam;

// One admitted video connection of the tablet's display page: it owns everything that lives
// exactly as long as that connection (capture, encoder, the control receive, the cursor
// connection) and ends once, in order, whoever asks first. The cursor connection (`cursor_`),
// the statistics windows (`stats_`), the paced send (`pacedSend_`), the display-change monitor
// (`displayChanges_`) and the frame watch (`frameWatch_`) are objects of their own with their
// own locks.
class MacDisplaySession final : public MacDisplaySessionSeam, public std::enable_shared_from_this<MacDisplaySession> {
public:
    // Notifications the session follows (handlers come with the display-change work).
    static constexpr const char* screenParametersNote = DisplayChangeMonitor::screenParametersNote;
    static constexpr const char* activeSpaceNote = DisplayChangeMonitor::activeSpaceNote;
    static constexpr const char* videoCaptureRefreshNote = DisplayChangeMonitor::videoCaptureRefreshNote;
    static constexpr const char* preemptionReason = "被新的视频连接抢占（旧连接已不在就绪态）";
    static constexpr const char* pageClosedReason = "iPad 关掉了显示器页面";

    // What a session is built from. Per-session parts come from the factories; the rest is
    // shared by every session of the process.
    struct Environment {
        platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        platform::Settings* settings = nullptr;
        platform::NotificationCenter* notifications = nullptr;
        platform::Displays* displays = nullptr;
        platform::DisplayReconfigurationRegistry* reconfiguration = nullptr;
        std::shared_ptr<ScreenCapturePermission> permission;
        std::function<std::shared_ptr<FrameEncoding>()> makeEncoder;
        std::function<std::shared_ptr<ScreenCapturing>()> makeCapturer;
        std::function<std::shared_ptr<VirtualScreenCapturing>(std::shared_ptr<VirtualDisplaySeam>)> makeVirtualCapturer;
        std::shared_ptr<MacDisplayInputApplierSeam> applier;
        std::shared_ptr<MacTouchDragSeam> touchDrag;
        std::shared_ptr<MacMediaRouterSeam> media;
        std::shared_ptr<SystemGestureControllerSeam> gestures;
        std::shared_ptr<MacWindowGrabSeam> windowGrab;
        std::shared_ptr<MacVideoFullScreenModeSeam> videoFullScreen;
        // The status routes: the primary tablet's control links, the second tablet's slot.
        std::function<void(const LumaroMessage&)> sendToPrimaryOnly;
        std::function<void(const LumaroMessage&)> sendToSecondary;
        // The cursor channel: the cursor's image, its PNG form and the console's lock state.
        std::shared_ptr<platform::CursorImageSource> cursorImages;
        MacCursorShapeSampler::PngEncoder encodePng;
        std::shared_ptr<platform::ScreenLockState> screenLock;
        // The extreme tier's fall-back: stores the tier and rebuilds through the display service
        // of the session's slot (tier, source text, whether it is the second tablet's slot).
        // Unset, the fall-back is only logged.
        std::function<void(DisplayQuality, const std::string&, bool)> applyQuality;
        // Wakes the console's displays (reason, include a locked console); unset, nothing wakes.
        std::function<void(const std::string&, bool)> wake;
        // The frontmost application; unset, none is known.
        std::function<std::optional<platform::RunningApplication>()> frontmostApplication;
        // Whether a bundle identifier is WPS Office's; unset, its "com.kingsoft." prefix decides.
        std::function<bool(const std::string&)> isWPS;
        // The black-screen diagnostics' screenshots; unset, only the frame dumps are written.
        std::shared_ptr<platform::Screenshots> screenshots;
        // Whether diagnostic logging is on: pictures of the screen are written only then.
        std::function<bool()> diagnosticsEnabled;

        // Fills every neighbour that is still unset with its idle stand-in; the clock,
        // executor, settings and notification centre must be given.
        Environment completed() const;
    };

    static std::shared_ptr<MacDisplaySession> make(platform::StreamConnectionPtr connection,
                                                   std::shared_ptr<VirtualDisplaySeam> virtualDisplay,
                                                   bool forceExtended, Environment environment);
    // The factory the display service is given, over one environment.
    static MacDisplaySessionFactory factory(Environment environment);

    ~MacDisplaySession() override;
    MacDisplaySession(const MacDisplaySession&) = delete;
    MacDisplaySession& operator=(const MacDisplaySession&) = delete;

    // --- the display service's face ---
    void setOnTerminated(TerminationHandler handler) override;
    void start() override;
    void stop(const std::string& reason) override { terminate(reason); }
    void terminateFromPreemption() override { terminate(preemptionReason); }
    void terminateFromPageClosed() override { terminate(pageClosedReason); }
    void switchCaptureMode(DisplayCaptureMode mode) override;
    void restartStreamingForCapturePreferenceChange(const std::string& note) override;
    void attachCursorChannel(platform::StreamConnectionPtr connection) override;

    bool videoConnectionIsReady() const override;
    std::string videoConnectionStateText() const override;
    bool isTerminating() const override;
    double secondsSincePeerActivity() const override;
    std::string transportLabel() const override;
    // The kind of link the video connection runs over, classified once per connection (the
    // interface scan is far too slow for every frame); none until it has a path.
    platform::LinkKind linkKind() const;
    // The connection's path changed: classify it again.
    void notePathChanged();
    bool hasStartedStreaming() const override { return startedOnce_.load(); }
    DisplayCaptureMode currentCaptureMode() const override;
    DisplayMirrorFit currentMirrorFit() const override;
    DisplayQuality currentQuality() const override;

    // The one way a session ends. Every caller returns only once the end is complete,
    // `onTerminated` included, also when another thread performed it.
    void terminate(const std::string& reason);

    // --- stream setup ---
    void beginStreaming(uint16_t width, uint16_t height, uint8_t fps);
    void stopStreaming();

    // --- control receive ---
    // One received frame; only `control` frames do anything.
    void handle(DisplayWire::Channel channel, const DisplayWire::Bytes& payload);
    void handleControl(const DisplayControl& control);
    void applyTouchDrag(uint8_t phase, float nx, float ny, std::optional<uint16_t> dtMs);
    void noteIPadRenderStats(const DisplayControl::RenderStats& stats);

    // --- readings for the neighbouring work and tests ---
    bool isStreaming() const { return streaming_.load(); }
    bool peerSupportsHEVC() const;
    platform::Rect inputRectForSession() const;
    platform::Rect baseInputRect() const { return baseInputRect_; }
    std::optional<platform::Rect> mirrorSourceRect() const { return mirrorSourceRect_; }
    std::optional<StreamPlan::PixelSize> reportedScreenSize() const { return reportedScreenSize_; }
    struct Target {
        int64_t width = 0;
        int64_t height = 0;
        int fps = 0;
        bool operator==(const Target&) const = default;
    };
    std::optional<Target> requestedTarget() const { return requestedTarget_; }
    std::optional<Target> lastTarget() const { return lastTarget_; }
    int32_t activeCapBps() const { return activeCapBps_; }
    uint64_t latestRequestGeneration() const;
    // Set by the cursor connection's batch handling for the next touch operation.
    void setPendingTouchBatch(std::optional<double> stamp, std::optional<double> batchGap);
    double touchDragSampleStamp() const { return touchDragSampleStamp_; }
    // Whether an observer or timer of the display-change monitor is still held.
    bool hasDisplayChangeObservers() const;

    // --- display changes and the capture source (MacDisplaySessionDisplayChanges.cpp) ---
    // The captured display's identity: "id-WxH" in pixels.
    std::string currentScreenKey();
    void performDisplayChangeRebuild();
    bool displayChangePending() const;
    std::optional<std::string> lastBuiltScreenKey() const { return displayChanges_->state().snapshot().first; }
    double spaceSwitchAt() const;

    // --- full-screen window capture (MacDisplaySessionWindowCapture.cpp) ---
    static constexpr const char* letterboxKey = "lm.windowCaptureLetterbox";
    using FullScreenWindow = MacVideoFullScreenModeSeam::Window;
    void refreshCaptureSourceIfNeeded();
    void applyCaptureSourceProbeResult(std::optional<FullScreenWindow> result);
    void applyCaptureSourceAfterSpaceChange(std::optional<FullScreenWindow> precomputed, bool hasPrecomputed);
    void applyWindowInputRect(platform::Rect frame);
    struct OutputSize {
        int64_t w = 0;
        int64_t h = 0;
        bool operator==(const OutputSize&) const = default;
    };
    OutputSize captureOutputSize(int64_t base, int64_t baseHeight);
    void reconfigureEncoderIfNeeded(int64_t& width, int64_t& height, int fps);
    std::optional<uint32_t> captureWindowID() const;
    platform::Rect capturedWindowFrame() const;

    // --- frame path and paced send ---
    // A captured frame: the capture gate, then the one-slot encode buffer.
    void submitCapturedFrame(const PixelBufferPtr& frame, double presentationTime);
    void enqueueForEncoding(const PixelBufferPtr& frame, double presentationTime);
    // One message out on the video connection under the back-pressure rules.
    void send(const DisplayWire::Bytes& payload, DisplayWire::Channel channel);
    // One encoded frame out as a `video` message: its header and encode time ahead of the
    // units, written in one gathered write without joining them.
    void sendVideo(DisplayWire::Bytes avcc, uint64_t encodedAtMs);
    // On each stall-watch tick: the kept frame again once nothing reached the encoder for 0.8 s.
    void maybeSendKeepaliveFrame(double now);
    // What the frame path has counted since the last report, and its queues now.
    struct FramePathCounters : StreamStatistics::Counts {
        int64_t keepalivesSent = 0;
        int framesInFlight = 0;
        int chunksInFlight = 0;
        size_t videoPending = 0;
        size_t sendingChunks = 0;
        int activeChunkSize = 0;
    };
    FramePathCounters framePathCounters() const;

    // --- stall watch and recovery (MacDisplaySessionRecovery.cpp) ---
    static constexpr const char* autoFallbackKey = "lm.autoFallbackToMirror";
    static constexpr const char* fallbackStatusText = "虚拟屏采集反复中断，已自动切到镜像主屏继续推流（仅本次会话）";
    // One tick of the watch, on the statistics queue.
    void checkCaptureStall();
    void checkContentStall(double now);
    void fallbackToMirrorAfterStalls(int recent, double dead);
    void scheduleCaptureErrorReconnect(const std::string& text);
    // Notes a Space change for the quick tier of the capture-stall restarts.
    void noteSpaceSwitch(double at);
    bool stallWatchRunning() const;
    // --- black-screen diagnostics (MacDisplaySessionBlackScreen.cpp) ---
    static constexpr const char* wpsBundleID = "com.kingsoft.wpsoffice.mac";
    // Samples a captured frame (at most 4 times a second) for a uniformly near-black picture.
    void noteNearBlackPixels(const PixelBufferPtr& frame, double now);
    // On each stall-watch tick: a bounded rescue of a run of near-black frames.
    void checkNearBlackRescue(double now);
    void probeFullScreenSpace(double now);
    void dumpWPSWindows(const std::string& stamp, int index);
    // "均值 m（lo…hi）" of a picture's brightness, "空白" without pixels.
    static std::string brightnessStats(const platform::PixelBuffer& image);
    // Writes a picture as a PNG into the log folder, only while diagnostic logging is on.
    void writePNG(const platform::PixelBuffer& image, const std::string& name) const;
    static constexpr size_t maxDiagnosticPictures = 50;
    int blackDumpCount() const;
    int spaceProbeCount() const;

    // --- statistics windows (`stats_`, MacDisplaySessionStats.cpp) ---
    // On the capturer's queue, once per delivered frame, before the frame path.
    void noteCaptured();
    void harvestFrameStatsIfDue();
    void reportFrameStats(const FrameStatsWindow& window);
    // Counts the window for the extreme tier; after five bad ones, the fall-back to the best.
    void noteExtremeLinkHealth(const FrameStatsWindow& window, double encFps, double outFps, bool peerBad, double mbps);
    // --- live setting changes (MacDisplaySessionRebuild.cpp) ---
    void performStreamRebuild(int merged);
    bool applyBitrateOnly(DisplayQuality quality, int merged);
    bool didFallbackToMirror() const;
    bool sessionMirrorSticky() const;

    // --- cursor channel (`cursor_`, MacDisplaySessionCursor.cpp) ---
    // The screen size on the cursor connection: the mirror fill's reported size, else the
    // captured display's pixels, each even and within 2...65,534.
    void sendCurrentScreenSize();
    void applyCursorControl(const DisplayControl& control);
    bool cursorFeedRunning() const;

private:
    MacDisplaySession(platform::StreamConnectionPtr connection, std::shared_ptr<VirtualDisplaySeam> virtualDisplay,
                      bool forceExtended, Environment environment);
    void init();
    void wireEncoder();
    void wireCapturer();
    void startDisplayChangeMonitor();

    void onConnectionState(platform::ConnectionState state, std::error_code error);
    void logPeerEndpoint();
    void receiveLoop();
    void onReceived(const platform::Bytes& data, bool isComplete, std::error_code error);

    void onVirtualDisplayReady(int64_t width, int64_t height, uint64_t generation, uint8_t fps,
                               DisplayCaptureMode mode);
    void sendStatus(const std::string& text);
    void startCapture(uint64_t generation, DisplayCaptureMode mode, StreamPlan::PixelSize canvas,
                      StreamPlan::PixelSize capture, int fps, std::optional<uint32_t> windowID);
    DisplayCaptureMode chosenCaptureMode() const;
    uint32_t mainDisplayID() const;
    std::optional<platform::DisplayInfo> mainDisplay() const;
    uint32_t inputDisplayID() const;
    void setSessionInputRect(platform::Rect rect);
    void log(const std::string& text) const;
    uint64_t wallClockMs() const;

    // The stall watch and the capture errors (MacDisplaySessionRecovery.cpp), the
    // display-change handlers (MacDisplaySessionDisplayChanges.cpp) and the window capture's
    // source (MacDisplaySessionWindowCapture.cpp).
    void startStallWatch();
    void stopStallWatch();
    void onScreenParametersChanged();
    void onActiveSpaceChanged();
    void onDisplayReconfigured(const platform::Notification& note);
    void scheduleDisplayChangeDebounce();
    uint32_t capturedDisplayID() const;
    std::optional<std::string> frontmostBundleID() const;
    platform::Rect streamedDisplayBounds() const;
    void restartVirtualSource(Target target, std::optional<uint32_t> windowID);
    void onCaptureError(const std::string& text);
    void onVirtualCaptureError(const std::string& text);
    // The cursor channel's neighbours: made by init, answered from the session's state.
    void makeCursorChannel();
    std::pair<uint16_t, uint16_t> cursorScreenSize() const;
    std::optional<std::pair<float, float>> cursorPosition() const;
    // An operation with a Float that is not finite is dropped at the dispatch.
    static bool fieldsAreFiniteForDispatch(const DisplayControl& control);
    // `start` and `stop`: run under `streamControlLock_`, outside the input lock.
    static bool isStreamControl(const DisplayControl& control);
    void applyStreamControl(const DisplayControl& control);

    // Constant after init.
    const platform::StreamConnectionPtr connection_;
    const std::shared_ptr<VirtualDisplaySeam> virtualDisplay_;
    // Set once this session streams the virtual display, until it ends.
    std::atomic<bool> holdsVirtualDisplay_{false};
    const bool forceExtended_;
    const Environment env_;
    DisplayFrameAccumulator accumulator_;
    std::shared_ptr<ScreenCapturing> capturer_;
    std::shared_ptr<VirtualScreenCapturing> virtualCapturer_;
    std::shared_ptr<FrameEncoding> encoder_;
    platform::QueuePtr sessionQueue_;  // made by start()
    platform::QueuePtr captureSourceQueue_;
    platform::QueuePtr encodeQueue_;
    platform::QueuePtr statsQueue_;
    // The statistics windows; their lock may be taken under the paced send's.
    StreamStatistics stats_;
    // The cursor connection, made by init; `endLock_` is held while it is told the end.
    std::shared_ptr<DisplayCursorChannel> cursor_;
    // Every message out on the video connection, made by init; `endLock_` is held while it is
    // told the end.
    std::shared_ptr<PacedSend> pacedSend_;

    // Locks, each taken alone except `endLock_` → the lock of `cursor_`, `endLock_` → the lock
    // of `pacedSend_` → the lock of `stats_`, and `streamControlLock_` (below). No object of the
    // session takes a lock of the session or calls the session while it holds its own.
    mutable std::mutex inputRectLock_;
    // Guards the end: `terminated_`, the teardown's hand-shake and `onTerminated_`.
    mutable std::mutex endLock_;
    mutable std::mutex captureSourceProbeLock_;
    mutable std::mutex latestRequestLock_;
    mutable std::mutex statsLock_;
    mutable std::mutex peerLock_;
    // Serialises a capture start against a stop, so a stop never leaves a capturer running.
    std::mutex captureStartLock_;
    // Serialises the tablet's `start` and `stop` from the session's two connections. Held
    // across the whole start or stop, so every other lock (the input lock too, inside the
    // applier) may be taken under it; it is never taken under one of them.
    std::mutex streamControlLock_;

    // Guarded by `endLock_`.
    bool terminated_ = false;
    bool teardownDone_ = false;
    std::thread::id teardownThread_;
    std::condition_variable teardownFinished_;
    TerminationHandler onTerminated_;

    // Stream state.
    // `linkKind()`'s classification; `kLinkUnclassified` until the connection has a path.
    static constexpr uint8_t kLinkUnclassified = 0xFF;
    mutable std::atomic<uint8_t> linkKind_{kLinkUnclassified};
    platform::LinkKind classifyLink(const std::optional<platform::ConnectionPath>& path) const;
    std::atomic<uint8_t> captureMode_{DisplayCaptureMode::mirror};
    std::atomic<uint8_t> activeMirrorFit_{DisplayMirrorFit::complete};
    std::atomic<uint8_t> activeQuality_{DisplayQuality::best};
    DisplaySize activeDisplaySize_ = DisplaySize::larger;
    platform::Rect inputRectForSession_{0, 0, 1, 1};  // under inputRectLock_
    std::optional<platform::Rect> mirrorSourceRect_;
    std::optional<StreamPlan::PixelSize> reportedScreenSize_;
    platform::Rect baseInputRect_{0, 0, 1, 1};
    std::optional<uint32_t> captureWindowID_;
    platform::Rect capturedWindowFrame_;
    std::atomic<bool> sessionMirrorSticky_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> startedOnce_{false};
    // Counts the stream's stops, so a repair scheduled before one never undoes it.
    std::atomic<uint64_t> streamStops_{0};
    uint64_t latestRequestGeneration_ = 0;  // under latestRequestLock_
    std::optional<StreamPlan::PixelSize> latestRequestedPixelSize_;
    std::optional<Target> requestedTarget_;
    std::optional<Target> lastTarget_;
    std::atomic<int32_t> activeCapBps_{4'000'000};
    bool peerSupportsHEVC_ = false;  // under peerLock_

    // The frame path (see MacDisplaySessionFramePath.cpp); the send is `pacedSend_`.
    void runEncodeWorker();
    // The one-slot buffer to the encode worker, with a lock of its own.
    EncodeSlot encodeSlot_;
    // The kept frame, the capture gate and the near-black run, with a lock of their own.
    FrameWatch frameWatch_;

    // The stall checks and repairs the setup and the control receive touch (under statsLock_;
    // the kept frame and the near-black run are the frame watch's).
    std::string wallStamp() const;
    double lastGapKeyFrameAt_ = 0;
    static constexpr double gapKeyFrameMinInterval_ = 5.0;
    double lastStallRecoveryAt_ = 0;
    std::vector<double> stallRecoveryTimes_;
    double stallBackoffUntil_ = 0;
    int stallBackoffStep_ = 0;
    double spaceSwitchAt_ = 0;
    double lastErrorReconnectAt_ = 0;
    bool didFallbackToMirror_ = false;
    double contentStallRecoveryAt_ = 0;
    std::vector<double> contentStallTimes_;
    // On statsQueue_ only.
    int contentStallStep_ = 0;
    double contentStallSuspendedUntil_ = 0;
    // Under stallTimerLock_.
    mutable std::mutex stallTimerLock_;
    std::optional<platform::CancelToken> stallTimer_;
    // A restart of the current source, unless the stream stopped or the session ended.
    void restartCurrentSource(std::optional<Target> target, DisplayCaptureMode mode,
                              std::optional<platform::Rect> sourceRect, std::string doneLine);
    void requestRebuild();
    // The extreme tier's fall-back on the main queue, at most once in 5 s.
    void fallBackFromExtreme(const std::string& reasons);
    // On the main queue.
    double extremeFallbackAt_ = 0;
    static std::string mergeNote(int merged);
    std::shared_ptr<StreamRebuildCoalescer> rebuildCoalescer_;  // made by init
    // Switches a virtual stream to mirroring the main display at the same canvas.
    void switchToMirror(Target target, bool resetWindow, std::string doneLine);

    // The tablet's activity and the touch time line (under the input lock).
    std::atomic<double> peerActivityAt_{0};
    std::optional<double> pendingTouchStamp_;
    std::optional<double> pendingTouchBatchGap_;
    double touchDragSampleStamp_ = 0;
    platform::LogThrottle touchDragLagLog_{1};
    platform::LogThrottle touchDragStallLog_{1};

    // The display-change monitor: its observers, the capture source's poll, the debounce and
    // the Space re-checks, and the rebuild's bookkeeping; made by init, ended by the end.
    std::shared_ptr<DisplayChangeMonitor> displayChanges_;
    // The window capture (captureSourceProbeInFlight_ under captureSourceProbeLock_; the
    // letterbox flag on the main queue; lastSpaceRebuildAt_ under statsLock_).
    bool captureSourceProbeInFlight_ = false;
    bool appliedLetterboxFlag_ = false;
    double lastSpaceRebuildAt_ = 0;
    bool oversizedFrame_ = false;  // set by the accumulator's discard, on the receive queue
};
