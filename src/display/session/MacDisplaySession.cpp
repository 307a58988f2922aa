/*
 * Serves one connection that streams this Mac's display to a peer, from wiring up the parts to a
 * single orderly teardown. Captured frames go from either capturer to the encoder, whose output is
 * sent as format data and video; display changes and connection states come in through callbacks.
 * These callbacks hold the session weakly, so a late one does nothing. A session has to be built
 * by make, which runs init once a shared pointer owns it, and then started. Whatever ends it goes
 * through terminate, which lets one caller do the work while others wait.
 */
#include "display/session/MacDisplaySession.h"

#include <algorithm>
#include <cctype>

#include "core/log/LumaroGestureLog.h"
#include "display/session/ConnectionPathText.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/SessionIdleStandIns.h"
#include "display/session/StreamRebuildCoalescer.h"
#include "display/wire/DisplayFormatPayload.h"
#include "platform/IdleStandIns.h"
#include "seams/HubInputSeams.h"
#include "seams/InputSeams.h"

using platform::ConnectionState;

MacDisplaySession::Environment MacDisplaySession::Environment::completed() const {
    Environment env = *this;
    idle_stand_ins::noteIfMissing(env.permission, "MacDisplaySession.permission");
    if (!env.permission) env.permission = std::make_shared<AlwaysPermitted>();
    idle_stand_ins::noteIfMissing(env.makeEncoder, "MacDisplaySession.makeEncoder");
    if (!env.makeEncoder) env.makeEncoder = [] { return std::make_shared<NoFrameEncoder>(); };
    idle_stand_ins::noteIfMissing(env.makeCapturer, "MacDisplaySession.makeCapturer");
    if (!env.makeCapturer) env.makeCapturer = [] { return std::make_shared<NoScreenCapturer>(); };
    idle_stand_ins::noteIfMissing(env.makeVirtualCapturer, "MacDisplaySession.makeVirtualCapturer");
    if (!env.makeVirtualCapturer) {
        env.makeVirtualCapturer = [](std::shared_ptr<VirtualDisplaySeam>) {
            return std::make_shared<NoVirtualScreenCapturer>();
        };
    }
    idle_stand_ins::noteIfMissing(env.applier, "MacDisplaySession.applier");
    if (!env.applier) env.applier = std::make_shared<IdleInputApplier>();
    idle_stand_ins::noteIfMissing(env.touchDrag, "MacDisplaySession.touchDrag");
    if (!env.touchDrag) env.touchDrag = std::make_shared<IdleTouchDrag>();
    idle_stand_ins::noteIfMissing(env.media, "MacDisplaySession.media");
    if (!env.media) env.media = std::make_shared<IdleMediaRouter>();
    idle_stand_ins::noteIfMissing(env.gestures, "MacDisplaySession.gestures");
    if (!env.gestures) env.gestures = idleGestures();
    idle_stand_ins::noteIfMissing(env.windowGrab, "MacDisplaySession.windowGrab");
    if (!env.windowGrab) env.windowGrab = std::make_shared<IdleWindowGrab>();
    idle_stand_ins::noteIfMissing(env.videoFullScreen, "MacDisplaySession.videoFullScreen");
    if (!env.videoFullScreen) env.videoFullScreen = std::make_shared<RememberedVideoFullScreen>();
    idle_stand_ins::noteIfMissing(env.cursorImages, "MacDisplaySession.cursorImages");
    if (!env.cursorImages) env.cursorImages = std::make_shared<platform::ScriptedCursorImages>();
    idle_stand_ins::noteIfMissing(env.frontmostApplication, "MacDisplaySession.frontmostApplication");
    if (!env.frontmostApplication)
        env.frontmostApplication = [] { return std::optional<platform::RunningApplication>(); };
    if (!env.isWPS) {
        env.isWPS = [](const std::string& bundleID) {
            // Lowercased first, so the prefix matches whatever the case of the bundle ID. The cast
            // to unsigned char is needed because tolower is undefined for negative char values.
            std::string lower = bundleID;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lower.rfind("com.kingsoft.", 0) == 0;
        };
    }
    // Screenshots are only noted and may stay empty, so code using them has to check. The
    // diagnostics switch below is the reverse: filled in without a note.
    idle_stand_ins::noteIfMissing(env.screenshots, "MacDisplaySession.screenshots");
    if (!env.diagnosticsEnabled) env.diagnosticsEnabled = [] { return LumaroGestureLog::isEnabled(); };
    return env;
}

// Construction takes two steps because init hands out weak_from_this, which yields nothing until a
// shared_ptr owns the object.
std::shared_ptr<MacDisplaySession> MacDisplaySession::make(platform::StreamConnectionPtr connection,
                                                           std::shared_ptr<VirtualDisplaySeam> virtualDisplay,
                                                           bool forceExtended, Environment environment) {
    if (!virtualDisplay) virtualDisplay = std::make_shared<NoVirtualDisplay>();
    std::shared_ptr<MacDisplaySession> session(new MacDisplaySession(std::move(connection), std::move(virtualDisplay),
                                                                     forceExtended, environment.completed()));
    session->init();
    return session;
}

// The environment is copied into the returned function, so every session it makes shares the same
// neighbour objects. make completes it again, which by then fills nothing more.
MacDisplaySessionFactory MacDisplaySession::factory(Environment environment) {
    // Completed once here, so the idle neighbours are on the start-up list before any session.
    return [environment = environment.completed()](platform::StreamConnectionPtr connection,
                                                   std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay,
                                                   bool forceExtended) -> MacDisplaySessionPtr {
        // The service knows only its narrower view; a slot without a real virtual display
        // (the service's idle one) streams by mirroring.
        return make(std::move(connection), std::dynamic_pointer_cast<VirtualDisplaySeam>(std::move(virtualDisplay)),
                    forceExtended, environment);
    };
}

// stats_ is built from env_, so env_ must stay declared before it in the class: members are
// initialised in declaration order, not in the order written here.
MacDisplaySession::MacDisplaySession(platform::StreamConnectionPtr connection,
                                     std::shared_ptr<VirtualDisplaySeam> virtualDisplay, bool forceExtended,
                                     Environment environment)
    : connection_(std::move(connection)),
      virtualDisplay_(std::move(virtualDisplay)),
      forceExtended_(forceExtended),
      env_(std::move(environment)),
      accumulator_(
          DisplayFrameAccumulator::macMaxPayload,
          [this](uint64_t length) {
              // What follows an oversized frame is the rest of it: no input can be
              // trusted from this connection any more.
              log("🖥 显示器：控制帧声明长度 " + std::to_string(length) + " 字节超出上限 ⇒ 断开视频连接");
              // Only the flag is raised here; the callback does not tear the session down itself.
              // Capturing this is possible because the accumulator is a member and does not
              // outlive the session.
              oversizedFrame_ = true;
          }),
      stats_(*env_.clock) {}

MacDisplaySession::~MacDisplaySession() = default;

// Creates queues and neighbours first and connects callbacks last, so that a callback finds the
// encoder, sender and capturers in place. Nothing is received yet; that begins in start.
void MacDisplaySession::init() {
    // 1-2: the constant parts.
    auto& executor = *env_.executor;
    captureSourceQueue_ =
        executor.makeSerialQueue("com.lumaro.display.captureSource", platform::Priority::userInitiated);
    encodeQueue_ = executor.makeSerialQueue("com.lumaro.display.encode", platform::Priority::userInteractive);
    statsQueue_ = executor.makeSerialQueue("com.lumaro.display.macstats", platform::Priority::utility);
    rebuildCoalescer_ = std::make_shared<StreamRebuildCoalescer>(executor.mainQueue());
    displayChanges_ = DisplayChangeMonitor::make(executor, *env_.notifications, env_.reconfiguration);
    encoder_ = env_.makeEncoder();
    PacedSend::Neighbours send;
    send.connection = connection_;
    send.clock = env_.clock;
    send.settings = env_.settings;
    // Lent by address, so the sender must not touch it once the session is gone.
    send.stats = &stats_;
    // The session owns the sender, so strong references in these callbacks would form a cycle and
    // neither would ever be freed.
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    send.linkKind = [weak] {
        auto self = weak.lock();
        return self ? self->linkKind() : platform::LinkKind::none;
    };
    send.requestKeyFrame = [weak] {
        if (auto self = weak.lock()) self->encoder_->requestKeyFrame();
    };
    pacedSend_ = PacedSend::make(std::move(send));
    capturer_ = env_.makeCapturer();
    virtualCapturer_ = env_.makeVirtualCapturer(virtualDisplay_);
    // Starts the idle measurement at creation, so a peer that has sent nothing yet counts as
    // silent since now.
    peerActivityAt_ = env_.clock->mediaTime();
    makeCursorChannel();
    // 3-5.
    wireEncoder();
    wireCapturer();
    startDisplayChangeMonitor();
}

// The encoder reports from its own callbacks, and each one locks the session before use. Format
// data is followed by the current screen size, so the peer gets both whenever the parameter sets
// are announced.
void MacDisplaySession::wireEncoder() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    encoder_->setOnFormatDescription([weak](DisplayWire::Codec codec, DisplayWire::Bytes sps, DisplayWire::Bytes pps,
                                            std::optional<DisplayWire::Bytes> vps) {
        auto self = weak.lock();
        if (!self) return;
        // Read when the callback runs rather than when it is wired, so the payload carries the
        // mode in force at that moment.
        const auto mode = DisplayCaptureMode(static_cast<DisplayCaptureMode::Case>(self->captureMode_.load()));
        const auto payload = DisplayFormatPayload::encode(codec, sps, pps, vps, mode.wireMode());
        self->send(payload, DisplayWire::Channel::format);
        self->sendCurrentScreenSize();
    });
    encoder_->setOnEncodedFrame([weak](DisplayWire::Bytes avcc, uint64_t encodedAtMs) {
        auto self = weak.lock();
        if (!self) return;
        self->stats_.noteEncoded();
        self->sendVideo(std::move(avcc), encodedAtMs);
    });
}

void MacDisplaySession::wireCapturer() {
    // Both capturers feed the frame path after the capture time is noted; the callbacks hold
    // the session weakly.
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    const auto onFrame = [weak](PixelBufferPtr frame, double presentationTime) {
        auto self = weak.lock();
        if (!self) return;
        self->noteCaptured();
        self->harvestFrameStatsIfDue();
        self->submitCapturedFrame(frame, presentationTime);
    };
    capturer_->setOnFrame(onFrame);
    virtualCapturer_->setOnFrame(onFrame);
    capturer_->setOnError([weak](std::string text) {
        if (auto self = weak.lock()) self->onCaptureError(text);
    });
    virtualCapturer_->setOnError([weak](std::string text) {
        if (auto self = weak.lock()) self->onVirtualCaptureError(text);
    });
}

void MacDisplaySession::startDisplayChangeMonitor() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    // Turns a member function into a callback that holds the session weakly, which spares each
    // handler its own lock and check.
    const auto call = [weak](void (MacDisplaySession::*member)()) {
        return [weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };
    DisplayChangeMonitor::Handlers handlers;
    handlers.screenParametersChanged = call(&MacDisplaySession::onScreenParametersChanged);
    handlers.activeSpaceChanged = call(&MacDisplaySession::onActiveSpaceChanged);
    handlers.displayReconfigured = [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->onDisplayReconfigured(note);
    };
    handlers.refreshCaptureSource = call(&MacDisplaySession::refreshCaptureSourceIfNeeded);
    handlers.debounceFired = call(&MacDisplaySession::performDisplayChangeRebuild);
    handlers.spaceRecheck = [weak] {
        if (auto self = weak.lock()) self->applyCaptureSourceAfterSpaceChange(std::nullopt, false);
    };
    displayChanges_->start(std::move(handlers));
    log("🖥 显示器：已注册 Space 切换 / CG 重配置 / 屏幕参数三类监听（v3.108.205）");
}

// Set this before the session can end: terminate copies the handler once, and one installed after
// that copy is never called.
void MacDisplaySession::setOnTerminated(TerminationHandler handler) {
    std::lock_guard lock(endLock_);
    onTerminated_ = std::move(handler);
}

// The state handler goes in before the connection starts, so that early state changes are not
// missed. It holds the session weakly, so the owner must keep the session alive.
void MacDisplaySession::start() {
    std::weak_ptr<MacDisplaySession> weak = weak_from_this();
    connection_->setStateHandler([weak](ConnectionState state, std::error_code error) {
        if (auto self = weak.lock()) self->onConnectionState(state, error);
    });
    sessionQueue_ = env_.executor->makeSerialQueue("com.lumaro.display.session", platform::Priority::userInitiated);
    connection_->start(sessionQueue_);
    receiveLoop();
}

// Waiting ends the session just as failed and cancelled do; only setup and preparing are left to
// run their course.
void MacDisplaySession::onConnectionState(ConnectionState state, std::error_code error) {
    switch (state) {
        case ConnectionState::ready:
            logPeerEndpoint();
            break;
        case ConnectionState::waiting:
            terminate("连接进入等待（" + error.message() + "）" +
                      "⇒ 主动拆除：NWConnection 在 .waiting 会无限期等下去，" +
                      "不拆的话它占着「一次只服务一条连接」的坑位，iPad 此后每次重连都会被取消");
            break;
        case ConnectionState::failed:
        case ConnectionState::cancelled:
            terminate("连接结束（" + platform::describe(state, error) + "）");
            break;
        case ConnectionState::setup:
        case ConnectionState::preparing:
            break;
    }
}

void MacDisplaySession::logPeerEndpoint() {
    const auto path = connection_->path();
    // Runs even without a path, as classifyLink accepts an empty one and then leaves the cached
    // kind alone.
    classifyLink(path);
    if (!path) return;
    log("🖥 显示器：iPad 从 " + connection_path_text::endpoint(path->remote) + " 连入，本地落点 " +
        connection_path_text::endpoint(path->local) + "，链路 " + connection_path_text::link(path->kind));
}

// Ends the session once, whichever thread asks first. It stops both senders, invalidates pending
// requests, gives back the virtual display, stops monitoring and streaming, cancels the connection
// and then tells the owner. Only the first caller's reason is logged.
void MacDisplaySession::terminate(const std::string& reason) {
    // 1: exactly one caller tears down; the others wait until it has finished, so every
    // caller may rely on the end being complete when it returns.
    {
        std::unique_lock lock(endLock_);
        if (terminated_) {
            // The tearing-down thread can come back here, for example when the termination handler
            // calls terminate. It must return at once, since waiting for its own teardown would
            // never end.
            if (teardownThread_ != std::this_thread::get_id()) {
                teardownFinished_.wait(lock, [this] { return teardownDone_; });
            }
            return;
        }
        terminated_ = true;
        // Under endLock_, so neither connection takes anything once the end has begun; what
        // waited to be sent is dropped.
        cursor_->end();
        pacedSend_->end();
        teardownThread_ = std::this_thread::get_id();
    }
    // Keep the session alive for the teardown even when its owner lets go on the way.
    const auto keepAlive = shared_from_this();
    // 2-3.
    {
        std::lock_guard lock(peerLock_);
        peerSupportsHEVC_ = false;
    }
    {
        std::lock_guard lock(latestRequestLock_);
        // Moves the generation on, so that a number taken before the end no longer matches the
        // latest one.
        latestRequestGeneration_ += 1;
    }
    // 4-5.
    virtualDisplay_->cancelPendingTransitions();
    // The exchange gives the display back at most once, and only if this session holds it.
    if (holdsVirtualDisplay_.exchange(false)) virtualDisplay_->streamEnded();
    log("🖥 显示器：" + reason);
    // 6-10.
    displayChanges_->end();
    env_.videoFullScreen->setActive(false);
    // 11-12.
    rebuildCoalescer_->cancel();
    // The change monitor and the rebuild coalescer are shut down before this, so that a pending
    // display change does not set off a rebuild behind the stop.
    stopStreaming();
    // 13-15.
    cursor_->close();
    TerminationHandler onTerminated;
    {
        std::lock_guard lock(endLock_);
        // Copied so that the handler runs without endLock_; it may then call isTerminating, which
        // takes that lock.
        onTerminated = onTerminated_;
    }
    // The cancelled state this causes leads back into terminate. On another thread that call waits
    // for teardownDone_, which is set only after the handler returns, so the handler must not wait
    // for the session queue.
    connection_->cancel();
    // 16.
    if (onTerminated) onTerminated(*this);
    {
        std::lock_guard lock(endLock_);
        // Set last, after the owner's handler, so waiting callers return only when the whole end
        // is complete.
        teardownDone_ = true;
    }
    teardownFinished_.notify_all();
}

bool MacDisplaySession::videoConnectionIsReady() const { return connection_->state() == ConnectionState::ready; }

std::string MacDisplaySession::videoConnectionStateText() const { return platform::describe(connection_->state()); }

bool MacDisplaySession::isTerminating() const {
    std::lock_guard lock(endLock_);
    return terminated_;
}

// Clamped at zero, because another thread may store a newer activity time after the clock was read
// here.
double MacDisplaySession::secondsSincePeerActivity() const {
    return std::max(0.0, env_.clock->mediaTime() - peerActivityAt_.load());
}

// Returns the kind of the given path but caches only a real one. If the cache holds wifi and the
// path is missing, this returns none while linkKind still answers wifi.
platform::LinkKind MacDisplaySession::classifyLink(const std::optional<platform::ConnectionPath>& path) const {
    const platform::LinkKind kind = path ? path->kind : platform::LinkKind::none;
    if (kind != platform::LinkKind::none) linkKind_.store(static_cast<uint8_t>(kind));
    return kind;
}

// The cached kind is trusted without looking at the path again, so a change of link shows only
// after notePathChanged or another classification. Before the first one, the connection is asked
// directly.
platform::LinkKind MacDisplaySession::linkKind() const {
    const uint8_t cached = linkKind_.load();
    if (cached != kLinkUnclassified) return static_cast<platform::LinkKind>(cached);
    return classifyLink(connection_->path());
}

void MacDisplaySession::notePathChanged() { classifyLink(connection_->path()); }

std::string MacDisplaySession::transportLabel() const {
    switch (linkKind()) {
        case platform::LinkKind::loopback:
            return "USB";
        case platform::LinkKind::wifi:
            return "Wi-Fi";
        case platform::LinkKind::wiredEthernet:
            return "有线";
        case platform::LinkKind::other:
            return "其他";
        case platform::LinkKind::none:
            break;
    }
    return "未知";
}

// Mode, fit and quality are kept as plain numbers in atomics, so they can be read from other
// threads without a lock. Each is loaded separately, so two calls may straddle a change.
DisplayCaptureMode MacDisplaySession::currentCaptureMode() const {
    return static_cast<DisplayCaptureMode::Case>(captureMode_.load());
}

DisplayMirrorFit MacDisplaySession::currentMirrorFit() const {
    return static_cast<DisplayMirrorFit::Case>(activeMirrorFit_.load());
}

DisplayQuality MacDisplaySession::currentQuality() const {
    return static_cast<DisplayQuality::Case>(activeQuality_.load());
}

bool MacDisplaySession::peerSupportsHEVC() const {
    std::lock_guard lock(peerLock_);
    return peerSupportsHEVC_;
}

platform::Rect MacDisplaySession::inputRectForSession() const {
    std::lock_guard lock(inputRectLock_);
    return inputRectForSession_;
}

uint64_t MacDisplaySession::latestRequestGeneration() const {
    std::lock_guard lock(latestRequestLock_);
    return latestRequestGeneration_;
}

bool MacDisplaySession::hasDisplayChangeObservers() const { return displayChanges_->hasObservers(); }

void MacDisplaySession::log(const std::string& text) const { LumaroGestureLog::write(text, false); }

// A time of 12.3456 s gives 12345, as the fraction is cut off. Zero or negative times give 0,
// because converting a negative double to an unsigned integer is undefined.
uint64_t MacDisplaySession::wallClockMs() const {
    const double ms = env_.clock->absoluteTime() * 1000;
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// 0 stands for no main display, so callers should not take it for a real ID.
uint32_t MacDisplaySession::mainDisplayID() const {
    const auto main = mainDisplay();
    return main ? main->id : 0;
}

// An empty bundle ID is treated like a missing one, so a returned value is never an empty string.
std::optional<std::string> MacDisplaySession::frontmostBundleID() const {
    const auto app = env_.frontmostApplication();
    if (!app || !app->bundleID || app->bundleID->empty()) return std::nullopt;
    return app->bundleID;
}

std::optional<platform::DisplayInfo> MacDisplaySession::mainDisplay() const {
    return env_.displays ? env_.displays->mainDisplay() : std::nullopt;
}
