// Feeds what a tablet could send on its video and cursor connections into a display session's
// control receives. The first byte picks the stored settings (capture mode, mirror fit, quality),
// the link and the read size; the rest arrives in reads of that size, taking turns between the
// video and the cursor connection; an input of odd length goes to the cursor connection alone,
// and once an oversized frame closed it nothing more reaches the input neighbours. The session
// must neither
// crash nor leave its neighbours in a state it cannot end: after the bytes it ends, and every
// capturer it started has been stopped again. Captured frames at the end carry the decoded
// render statistics through the statistics report.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "display/session/MacDisplaySession.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimDisplayReconfiguration.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/DisplaySessionFakes.h"

namespace {

struct World {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    platform::FixedDisplays displays{{{1, {0, 0, 1440, 900}, true}}};
    platform::SimDisplayReconfiguration reconfiguration;
    platform::DisplayReconfigurationRegistry registry{reconfiguration, notifications};
    SessionCallLog calls;
    // What the input neighbours (not the stream's full-screen follower) were asked to do.
    SessionCallLog inputCalls;
    std::shared_ptr<RecordingVirtualDisplay> virtualDisplay = std::make_shared<RecordingVirtualDisplay>(calls);
    std::shared_ptr<ScriptedScreenCapturer> capturer;
    std::shared_ptr<ScriptedVirtualCapturer> virtualCapturer;
    std::shared_ptr<ScriptedFrameEncoder> encoder;

    World() {
        DisplayInputContext::setMainDisplayLookup([] { return 1u; });
        settings.set(DisplaySize::migrationKey, true);
        virtualDisplay->id = 7;
        virtualDisplay->modePixels = StreamPlan::PixelSize{2048, 1536};
    }

    MacDisplaySession::Environment environment() {
        MacDisplaySession::Environment env;
        env.clock = &clock;
        env.executor = &executor;
        env.settings = &settings;
        env.notifications = &notifications;
        env.displays = &displays;
        env.reconfiguration = &registry;
        env.permission = std::make_shared<FixedCapturePermission>();
        env.makeEncoder = [this] { return encoder = std::make_shared<ScriptedFrameEncoder>(calls); };
        env.makeCapturer = [this] { return capturer = std::make_shared<ScriptedScreenCapturer>(calls); };
        env.makeVirtualCapturer = [this](std::shared_ptr<VirtualDisplaySeam>) {
            return virtualCapturer = std::make_shared<ScriptedVirtualCapturer>(calls);
        };
        env.applier = std::make_shared<RecordingInputApplier>(inputCalls);
        env.touchDrag = std::make_shared<RecordingTouchDrag>(inputCalls);
        env.media = std::make_shared<RecordingMediaRouter>(inputCalls);
        env.gestures = std::make_shared<RecordingGestures>(inputCalls);
        env.windowGrab = std::make_shared<RecordingWindowGrab>(inputCalls);
        env.videoFullScreen = std::make_shared<RecordingVideoFullScreen>(calls);
        env.sendToPrimaryOnly = [](const LumaroMessage&) {};
        env.sendToSecondary = [](const LumaroMessage&) {};
        return env;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    if (size == 0) return 0;
    auto& w = *world;
    const uint8_t choice = data[0];
    DisplayCaptureMode::set(w.settings, choice & 1 ? DisplayCaptureMode::virtual_ : DisplayCaptureMode::mirror);
    DisplayMirrorFit::set(w.settings, choice & 2 ? DisplayMirrorFit::fill : DisplayMirrorFit::complete);
    DisplayQuality::set(w.settings, DisplayQuality::allCases()[(choice >> 2) % 3]);
    const platform::LinkKind links[] = {platform::LinkKind::wifi, platform::LinkKind::loopback,
                                        platform::LinkKind::wiredEthernet, platform::LinkKind::other};
    const size_t readSize = 1 + (choice >> 4) * 7;

    auto [mac, tablet] = platform::MemoryConnection::makePair();
    mac->setLinkKind(links[(choice >> 2) & 3]);
    auto session = MacDisplaySession::make(mac, w.virtualDisplay, (choice & 0x80) != 0, w.environment());
    session->start();
    w.executor.runUntilIdle();
    auto [cursorMac, cursorTablet] = platform::MemoryConnection::makePair();
    session->attachCursorChannel(cursorMac);
    w.executor.runUntilIdle();
    const bool cursorOnly = size % 2 == 1;
    bool toCursor = cursorOnly;
    std::optional<size_t> inputAtClose;
    for (size_t at = 1; at < size; at += readSize) {
        const size_t n = std::min(readSize, size - at);
        (toCursor ? cursorTablet : tablet)->write(platform::Bytes(data + at, data + at + n));
        toCursor = cursorOnly || !toCursor;
        w.executor.runUntilIdle();
        w.clock.advance(0.016);
        if (cursorOnly && cursorMac->isCancelled()) {
            if (!inputAtClose) inputAtClose = w.inputCalls.texts().size();
            if (w.inputCalls.texts().size() != *inputAtClose) std::abort();
        }
    }
    // Captured frames close statistics windows, so the tablet's decoded render statistics go
    // through the report.
    static const auto picture = std::make_shared<platform::PixelBuffer>(
        platform::PixelBuffer::make(64, 48, platform::PixelBuffer::Format::yuv420FullRange));
    for (int i = 0; i < 3; ++i) {
        if (w.capturer->onFrame) w.capturer->onFrame(picture, w.clock.uptime());
        w.executor.runUntilIdle();
        w.clock.advance(1.6);
    }
    cursorTablet->endWriting();
    w.executor.runUntilIdle();
    tablet->endWriting();
    w.executor.runUntilIdle();
    if (!session->isTerminating() || !cursorMac->isCancelled()) std::abort();
    if (w.capturer->running || w.virtualCapturer->running) std::abort();
    w.calls.clear();
    w.inputCalls.clear();
    w.virtualDisplay->readyHandlers.clear();
    return 0;
}
