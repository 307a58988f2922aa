// Whatever scrolls, touch-scroll samples and heartbeats the tablet and the display session hand
// the pointer driver, and whatever pinches and system gestures reach the gesture controller,
// with any floats and timings, in any order and at any pace: neither crashes nor overflows, and
// their timers stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "input/gestures/GestureFakes.h"
#include "input/gestures/MacMediaGesture.h"
#include "input/gestures/SystemGestureController.h"
#include "input/pointer/PointerController.h"
#include "platform/Displays.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

// Turns the fuzz input into typed values, front to back. Reads past the end give zeros instead of
// failing, so an operation cut off by the end of the input still runs with complete arguments, and
// offset_ never passes size_.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    template <typename T>
    T raw() {
        T value{};
        // The inner min keeps the subtraction from wrapping. A value cut short takes the bytes
        // that are left and keeps zeros in the rest: with 2 bytes left, a float gets 2 from the
        // input and 2 zero bytes. The bits of a float or double are used as they come, so NaN,
        // infinities and huge values can all turn up.
        const size_t n = std::min(sizeof(T), size_ - std::min(size_, offset_));
        std::memcpy(&value, data_ + offset_, n);
        offset_ += n;
        return value;
    }
    // One byte picks among no value, an arbitrary bit pattern, 0 to 0.255, and 1000 to 1065.535, a
    // range that starts where the test clock starts. The loop uses it for time stamps and
    // intervals alike, so an interval may also be negative or absurdly long.
    std::optional<double> maybeDouble() {
        const uint8_t kind = byte() % 4;
        if (kind == 0) return std::nullopt;
        if (kind == 1) return raw<double>();
        if (kind == 2) return static_cast<double>(byte()) / 1000.0;     // plausible small timings
        return 1000.0 + static_cast<double>(raw<uint16_t>()) / 1000.0;  // near the clock
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// One object plays the surroundings of both the pointer controller and the media gesture, so the
// two see the same button, media and volume state. The fuzz loop changes those fields between
// calls.
class Neighbours final : public IdleInputApplier,
                         public MacMediaGestureSeam,
                         public MediaContextSource,
                         public SystemVolumeServiceSeam {
public:
    bool leftButtonIsDown() const override { return leftDown; }
    // gesture is null while the pointer controller is being built and again during teardown; a
    // scroll is then reported as not routed.
    bool routeScroll(float dx, float dy) override { return gesture && gesture->routeScroll(dx, dy); }
    bool isMediaContext() override { return media; }
    bool isMediaContextLenient() override { return media; }
    std::optional<std::string> currentMediaAppName() override { return std::string("Player"); }
    std::optional<std::string> currentMediaAppBundleID() override { return bundleID; }
    // A failing service answers nullopt and keeps the old level. Otherwise the volume is stored as
    // given, without clamping, and current() reports it back.
    std::optional<VolumeState> set(float volume) override {
        if (!volumeWorks) return std::nullopt;
        level = volume;
        return VolumeState{level, false};
    }
    std::optional<VolumeState> current() override {
        if (!volumeWorks) return std::nullopt;
        return VolumeState{level, false};
    }
    bool leftDown = false;
    bool media = false;
    bool volumeWorks = true;
    float level = 0.5f;
    std::optional<std::string> bundleID;
    std::shared_ptr<MacMediaGesture> gesture;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The clock, executor and settings are handed out by reference or pointer. Locals are
    // destroyed in reverse order, so declaring these first lets them outlive the controllers.
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    auto sink = std::make_shared<platform::RecordingPointerEventSink>();
    auto neighbours = std::make_shared<Neighbours>();
    PointerController::Environment env;
    env.clock = &clock;
    env.executor = &executor;
    env.sink = sink;
    env.displays = std::make_shared<platform::FixedDisplays>();
    env.isTrustedCached = [] { return true; };
    env.edgeGuard = 3;
    env.settings = &settings;
    env.displayInput = neighbours;
    env.mediaGesture = neighbours;
    env.axisLock = std::make_shared<MacScrollAxisLock>(clock);
    auto pointer = PointerController::make(std::move(env));
    platform::RecordingKeyEventSink mediaKeys;
    // Made after the pointer because its callback captures it. This closes a ring of owners: the
    // pointer was given the neighbours, they hold the gesture, and the gesture's callback holds
    // the pointer. The teardown has to cut it.
    neighbours->gesture =
        MacMediaGesture::make({clock, executor, *neighbours, *neighbours, mediaKeys, [](MediaPlaybackCommand) {},
                               [pointer] { pointer->cancelMomentum(false); }, nullptr});
    platform::SimWorkspace workspace;
    workspace.setApplications({{42, "org.example.editor", "Editor", true},
                               {43, "com.apple.Preview", "Preview", true},
                               {44, "com.apple.Photos", "Photos", true}});
    workspace.setFrontmost(42);
    RecordingGesturePoster poster(clock);
    auto menu = std::make_shared<ScriptedZoomMenu>();
    std::optional<ZoomInjection> mode;
    // The first byte is only peeked at. The reader starts at the same byte, so it also picks the
    // first operation: a leading 4 gives continuous zoom (4 % 3 = 1) and then ends a touch scroll
    // session (4 % 20 = 4). Empty input leaves the mode unset and skips the loop.
    if (size > 0)
        mode = data[0] % 3 == 0 ? std::optional(ZoomInjection::stepped)
                                : (data[0] % 3 == 1 ? std::optional(ZoomInjection::continuous) : std::nullopt);
    auto gestures = SystemGestureController::make({clock, executor, workspace, poster, menu, [] { return true; },
                                                   [pointer] { pointer->cancelMomentum(true); }, mode, nullptr});

    Reader in(data, size);
    double advanced = 0;
    while (!in.empty()) {
        // Each turn takes at least this one byte, so the loop ends after at most size turns.
        // Operations with two case labels come up about twice as often.
        switch (in.byte() % 20) {
            case 0:
                pointer->move(in.raw<float>(), in.raw<float>());
                break;
            case 1:
            case 2: {
                const float dx = in.raw<float>();
                const float dy = in.raw<float>();
                // One bit sets both the flag and the source label, so the two always agree.
                const bool single = in.byte() & 1;
                const auto at = in.maybeDouble();
                const auto dt = in.maybeDouble();
                const auto gap = in.maybeDouble();
                pointer->scroll(dx, dy, single, single ? "触屏单指.touchDrag" : "触控板.scrollDelta", at, dt, gap);
                break;
            }
            case 3:
                pointer->beginTouchScrollSession();
                break;
            case 4:
                pointer->endTouchScrollSession();
                break;
            case 5: {
                const auto at = in.maybeDouble();
                const auto dt = in.maybeDouble();
                const auto gap = in.maybeDouble();
                pointer->touchHeartbeat(at, dt, gap);
                break;
            }
            case 6:
                pointer->abortTouchScrollSessionForEdgeEscape();
                break;
            case 7:
            case 8: {
                // Up to a quarter second at a time, at most a minute per input.
                const double step = static_cast<double>(in.byte()) / 1000.0;
                // A step that would pass the cap is dropped whole, not shortened: at 59.8 s a step
                // of 0.25 s is skipped, while a later one of 0.1 s still runs.
                if (advanced + step <= 60) {
                    executor.advance(step);
                    advanced += step;
                }
                break;
            }
            case 9:
                pointer->cancelMomentum(in.byte() & 1);
                break;
            case 10:
                pointer->closeOpenGesturesBeforeCursorEscape();
                break;
            case 11:
                pointer->releaseAll();
                break;
            case 12: {
                const uint8_t which = in.byte();
                // The two settings use bit pairs: the lower bit says whether to write, the next
                // one gives the value, so a key can also stay unset. For example 7 turns the
                // momentum setting on and the scroll block off.
                if (which & 1) settings.setBool(PointerController::appleMomentumForAllScrollsKey, which & 2);
                if (which & 4) settings.setBool(PointerController::blockScrollWhileLeftDownKey, which & 8);
                neighbours->leftDown = which & 16;
                neighbours->media = which & 32;
                pointer->momentumEnabled = !(which & 64);
                break;
            }
            case 13:
                // The sensitivity is the app's own setting, not the tablet's: a sane range.
                pointer->scrollSensitivity = static_cast<float>(in.byte()) / 16.0f;
                break;
            case 14:
            case 15:
                gestures->pinch(in.raw<float>(), in.byte() & 1);
                break;
            case 16: {
                const uint8_t which = in.byte();
                // The remainder picks the action and bit 16 its direction, from the same byte: 7
                // and 16 both step a photo, the first with false, the second with true.
                switch (which % 9) {
                    case 0:
                        gestures->rotate(which & 16);
                        break;
                    case 1:
                        gestures->browserNavigate(which & 16);
                        break;
                    case 2:
                        gestures->lookupDictionary();
                        break;
                    case 3:
                        gestures->missionControl();
                        break;
                    case 4:
                        gestures->appExpose();
                        break;
                    case 5:
                        gestures->switchSpace(which & 16);
                        break;
                    case 6:
                        gestures->paste();
                        break;
                    case 7:
                        gestures->stepPhotosPhoto(which & 16);
                        break;
                    default:
                        (void)gestures->secondsSinceLastPinch();
                        (void)gestures->isPhotosZoomedIn();
                        break;
                }
                break;
            }
            case 17: {
                const uint8_t which = in.byte();
                workspace.setFrontmost(42 + which % 4);  // 45: no app in front
                menu->enabledUp = which & 4;
                menu->enabledDown = which & 8;
                menu->verifiedUp = which & 16;
                menu->verifiedDown = which & 32;
                menu->silentPressSucceeds = which & 64;
                break;
            }
            case 18: {
                const uint8_t which = in.byte();
                // Read as signed, so steps run from -128 to 127 and a byte of 255 means -1.
                const int step = static_cast<int8_t>(in.byte());
                if (which & 1) (void)neighbours->gesture->volume(step);
                if (which & 2) neighbours->gesture->seek(step);
                if (which & 4) neighbours->gesture->resetGestures();
                // Set after the calls above, so a volume failure first shows in a later operation.
                neighbours->volumeWorks = !(which & 8);
                break;
            }
            case 19: {
                const uint8_t which = in.byte();
                static const char* const players[] = {"org.videolan.vlc", "com.colliderli.iina",
                                                      "com.apple.QuickTimePlayerX"};
                // A remainder of 3 means no bundle ID and keeps the index within the three names.
                // The ID is set first so that the scroll below already sees it.
                neighbours->bundleID = which % 4 == 3 ? std::nullopt : std::optional<std::string>(players[which % 4]);
                (void)neighbours->gesture->routeScroll(in.raw<float>(), in.raw<float>());
                break;
            }
        }
    }
    // Letting go of everything stops every timer and leaves no gesture open.
    pointer->releaseAll();
    executor.advance(1);
    // A trap ends the process, so the fuzzer records the input as a crash even in a build without
    // assertions.
    if (pointer->touchPumpRunning() || pointer->momentumRunning() || pointer->hasOpenScrollGesture()) {
        __builtin_trap();
    }
    // Once the fingers are gone the zoom settles: nothing more is posted.
    const size_t settled = poster.posted().size();
    executor.advance(1);
    if (poster.posted().size() != settled) __builtin_trap();
    gestures.reset();
    // Cuts the ring of owners, so that dropping the last handle below can really free the pointer
    // controller. The executor then runs whatever is still queued, with these handles gone.
    neighbours->gesture.reset();
    pointer.reset();
    executor.runUntilIdle();
    return 0;
}
