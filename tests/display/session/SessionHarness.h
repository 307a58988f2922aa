/*
 * Builds a display session whose surroundings are fakes, so that a test can drive it without real
 * screens, network or waiting. The constructor puts shared state and settings into a known
 * condition, build() joins a session to one end of a connection pair, and environment() hands it
 * the harness's clock, executor and fakes. What the session does then shows up in the call log,
 * the status lists and the factory vectors. Work queued on the executor runs when a test drives
 * it, for example through log(). The callbacks hold a pointer to the harness, so it must stay in
 * place and outlive its sessions.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "display/session/DisplayInputContext.h"
#include "display/session/MacDisplaySession.h"
#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayWire.h"
#include "platform/CursorImages.h"
#include "platform/Displays.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimDisplayReconfiguration.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DisplaySessionFakes.h"
#include "support/LogCapture.h"

// One session on an in-memory connection, a virtual clock and recording neighbours. The main
// display is id 1, 1440 × 900.
struct SessionHarness {
    // Members are built in the order they are declared and destroyed in reverse. The clock comes
    // first because the executor takes it, the log capture takes both, and the notification centre
    // takes the executor's main queue; moving one above what it is built from would hand over an
    // unconstructed object.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::FixedDisplays displays{{{1, {0, 0, 1440, 900}, true}}};
    platform::SimDisplayReconfiguration reconfiguration;
    platform::DisplayReconfigurationRegistry registry{reconfiguration, notifications};
    // Handed to the recording and scripted fakes below, so calls to different neighbours land in
    // one log. It must stay above them, because their initialisers use it.
    SessionCallLog calls;
    std::shared_ptr<RecordingVirtualDisplay> virtualDisplay = std::make_shared<RecordingVirtualDisplay>(calls);
    std::shared_ptr<FixedCapturePermission> permission = std::make_shared<FixedCapturePermission>();
    std::vector<std::shared_ptr<ScriptedFrameEncoder>> encoders;
    std::vector<std::shared_ptr<ScriptedScreenCapturer>> capturers;
    std::vector<std::shared_ptr<ScriptedVirtualCapturer>> virtualCapturers;
    std::shared_ptr<RecordingInputApplier> applier = std::make_shared<RecordingInputApplier>(calls);
    std::shared_ptr<RecordingTouchDrag> touch = std::make_shared<RecordingTouchDrag>(calls);
    std::shared_ptr<RecordingVideoFullScreen> fullScreen = std::make_shared<RecordingVideoFullScreen>(calls);
    std::vector<std::string> primaryStatus;
    std::vector<std::string> secondaryStatus;
    std::shared_ptr<platform::ScriptedCursorImages> cursorImages = std::make_shared<platform::ScriptedCursorImages>();
    std::shared_ptr<platform::FixedScreenLockState> screenLock =
        std::make_shared<platform::FixedScreenLockState>(false);
    // Taken over when environment() runs, as is screenshots below, so a test sets both before
    // build(). By contrast, frontmost and diagnostics are read again at each call and can change
    // while a session runs.
    std::function<void(DisplayQuality, const std::string&, bool)> applyQuality;
    // The frontmost application the session sees.
    std::optional<platform::RunningApplication> frontmost;
    // Whether diagnostic logging is on for the session's pictures.
    std::atomic<bool> diagnostics{true};
    std::shared_ptr<platform::Screenshots> screenshots;
    // A PNG stand-in: the image's pixel size in two bytes.
    int pngEncodes = 0;

    SessionHarness() {
        // The input context is static and outlives a harness, so it is reset here and in the
        // destructor to keep one test's state out of the next. The lookup is set after the reset
        // and names display 1, the id in displays.
        DisplayInputContext::resetForTesting();
        DisplayInputContext::setMainDisplayLookup([] { return 1u; });
        // The stored default is the virtual display; tests choose it where they mean it.
        DisplayCaptureMode::set(settings, DisplayCaptureMode::mirror);
        DisplayCaptureMode::setSecondary(settings, DisplayCaptureMode::mirror);
        settings.set(DisplaySize::migrationKey, true);
    }
    // The log once every queued line has been written.
    LogCapture& log() {
        executor.runUntilIdle();
        return logs;
    }
    ~SessionHarness() { DisplayInputContext::resetForTesting(); }

    MacDisplaySession::Environment environment() {
        MacDisplaySession::Environment env;
        env.clock = &clock;
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &notifications;
        env.displays = &displays;
        env.reconfiguration = &registry;
        env.permission = permission;
        // The factories keep a shared pointer to what they return, so a test can script or inspect
        // a fake after the session has let go of it. A session that asks twice leaves two entries,
        // oldest first.
        env.makeEncoder = [this] {
            encoders.push_back(std::make_shared<ScriptedFrameEncoder>(calls));
            return encoders.back();
        };
        env.makeCapturer = [this] {
            capturers.push_back(std::make_shared<ScriptedScreenCapturer>(calls));
            return capturers.back();
        };
        env.makeVirtualCapturer = [this](std::shared_ptr<VirtualDisplaySeam>) {
            virtualCapturers.push_back(std::make_shared<ScriptedVirtualCapturer>(calls));
            return virtualCapturers.back();
        };
        env.applier = applier;
        env.touchDrag = touch;
        // These three are made afresh for each environment and not kept by the harness; a test
        // sees their use through the shared call log.
        env.media = std::make_shared<RecordingMediaRouter>(calls);
        env.gestures = std::make_shared<RecordingGestures>(calls);
        env.windowGrab = std::make_shared<RecordingWindowGrab>(calls);
        env.videoFullScreen = fullScreen;
        // Text messages are kept; a message holding another type is passed over without a trace in
        // the list.
        env.sendToPrimaryOnly = [this](const LumaroMessage& m) {
            if (const auto* text = m.as<std::string>()) primaryStatus.push_back(*text);
        };
        env.sendToSecondary = [this](const LumaroMessage& m) {
            if (const auto* text = m.as<std::string>()) secondaryStatus.push_back(*text);
        };
        env.cursorImages = cursorImages;
        env.screenLock = screenLock;
        env.applyQuality = applyQuality;
        env.frontmostApplication = [this] { return frontmost; };
        env.diagnosticsEnabled = [this] { return diagnostics.load(); };
        env.screenshots = screenshots;
        env.encodePng = [this](const platform::CursorImage& image) -> std::optional<std::vector<uint8_t>> {
            ++pngEncodes;
            // Each size is cut to its low eight bits, so 32 × 32 gives {32, 32}, while a width of
            // 300 would give 44.
            return std::vector<uint8_t>{uint8_t(image.pixelWidth), uint8_t(image.pixelHeight)};
        };
        return env;
    }

    // A session on a fresh in-memory pair; `tablet` is the tablet's end.
    struct Built {
        // Keeps both ends of the connection alive beside the session, so a test can still inspect
        // them after the session has ended.
        std::shared_ptr<MacDisplaySession> session;
        std::shared_ptr<platform::MemoryConnection> mac;
        std::shared_ptr<platform::MemoryConnection> tablet;
        int terminatedCalls = 0;
    };
    std::unique_ptr<Built> build(bool forceExtended = false, platform::LinkKind link = platform::LinkKind::wifi) {
        auto built = std::make_unique<Built>();
        auto [mac, tablet] = platform::MemoryConnection::makePair();
        mac->setLinkKind(link);
        built->mac = mac;
        built->tablet = tablet;
        built->session = MacDisplaySession::make(mac, virtualDisplay, forceExtended, environment());
        // The handler counts into the heap object itself, whose address stays the same when the
        // unique_ptr is returned or moved. The Built must therefore live as long as the session
        // can still report its end.
        Built* raw = built.get();
        built->session->setOnTerminated([raw](MacDisplaySessionSeam&) { ++raw->terminatedCalls; });
        return built;
    }

    // The newest fake of its kind. Calling back() on an empty vector is undefined, so these three
    // are for use after the session has asked its factory for one.
    ScriptedFrameEncoder& encoder() { return *encoders.back(); }
    ScriptedScreenCapturer& capturer() { return *capturers.back(); }
    ScriptedVirtualCapturer& virtualCapturer() { return *virtualCapturers.back(); }

    // A control frame as the tablet sends it.
    static DisplayWire::Bytes controlFrame(const DisplayControl& control) {
        return DisplayWire::frame(DisplayWire::Channel::control, control.encode());
    }
};
