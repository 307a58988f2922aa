/*
 * Builds the full-screen guard and the video mode over simulated windows, displays, keys and
 * settings. A test adds apps and windows, calls the guard or the mode, drives the executor, and
 * then reads the outcome from the window table, the key sink, the log or the counters. Both
 * objects share one clock, one executor and one notification center, so their waits and posts fall
 * on a single timeline.
 */
#pragma once

#include <memory>
#include <mutex>

#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "platform/Displays.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimWindowTable.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// A now-playing report the test sets.
class ScriptedNowPlaying final : public NowPlayingSeam {
public:
    // Returned by value under the lock, so a caller keeps a consistent report even if the test
    // sets a new one meanwhile.
    MusicPlayback latest() override {
        std::lock_guard lock(mutex_);
        return playback_;
    }
    void set(MusicPlayback playback) {
        std::lock_guard lock(mutex_);
        playback_ = std::move(playback);
    }

private:
    std::mutex mutex_;
    MusicPlayback playback_;
};

// The guard and the video mode over the simulated window table on one 1440 × 900 display,
// a virtual clock whose sleeps move it, and a recording key sink.
class FullScreenFixture {
public:
    // The streamed display's applier as the mode meets it: a 1440 × 900 display, the menu bar's
    // state the test sets, and counts of the resets, releases and parks the mode asks for.
    class StreamedApplier final : public IdleInputApplier {
    public:
        explicit StreamedApplier(FullScreenFixture& f) : f_(f) {}
        platform::Rect displayBounds() const override { return {0, 0, 1440, 900}; }
        // Read from the fixture at each call, so a test can change menuBarHidden after
        // construction and the mode sees it.
        bool menuBarIsHidden() override { return f_.menuBarHidden; }
        void resetVideoFullScreenGestures() override { ++f_.gestureResets; }
        void releaseLeftButtonIfDown() override { ++f_.buttonReleases; }
        void parkPointerAtBottomCenter() override { ++f_.parks; }

    private:
        FullScreenFixture& f_;
    };

    static constexpr int kOwnPid = 1;

    // The lambdas and the applier hold this object's address, so the fixture must stay where it
    // was constructed.
    explicit FullScreenFixture(MacVideoFullScreenMode::Policy policy = VideoFullScreenIntent::shipped) {
        table.setMainDisplayBounds({0, 0, 1440, 900});
        keys.setClock([this] { return clock.uptime(); });
        // The same table fills three parameters, so a window changed through one of them is seen
        // changed through the others.
        video = MacVideoFullScreenMode::make({clock, executor, settings, table, table, table, keys, notifications,
                                              nowPlaying, kOwnPid, [this](double s) { clock.advance(s); },
                                              std::make_shared<StreamedApplier>(*this), policy});
        guard = MacFullScreenGuard::make({clock, executor, settings, table, table, table, displays, video, kOwnPid,
                                          [this](double s) { clock.advance(s); }});
        // The guard needs the video mode to be built, so the mode comes first and learns of the
        // guard here.
        video->setGuard(guard);
        refreshes = notifications.addObserver(MacVideoFullScreenMode::captureRefreshNote,
                                              [this](const platform::Notification&) { ++refreshCount; });
    }

    void app(int pid, const std::string& bundleID, const std::string& name = "App") {
        table.addApp({pid, bundleID, name, false, std::nullopt});
    }
    void window(uint64_t id, int pid, platform::Rect frame, bool fullScreen = false) {
        platform::SimWindowTable::Window w;
        w.id = id;
        w.pid = pid;
        w.frame = frame;
        w.fullScreen = fullScreen;
        table.addWindow(w);
    }
    // The window must be in the table, as the result of the lookup is dereferenced unchecked.
    platform::Rect frameOf(uint64_t id) { return table.window(id)->frame; }

    // The order of the members matters: executor and log are built from the clock, and
    // notifications from the executor's queue. Destruction runs backwards, so the subscription
    // goes before the counter and the center it uses.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::MemorySettings settings;
    platform::SimWindowTable table;
    // The display's size is held here and in the table separately; changing one leaves the other
    // at 1440 × 900.
    platform::FixedDisplays displays{{{1, {0, 0, 1440, 900}, true}}};
    platform::RecordingKeyEventSink keys;
    platform::NotificationCenter notifications{executor.mainQueue()};
    std::shared_ptr<ScriptedNowPlaying> nowPlaying = std::make_shared<ScriptedNowPlaying>();
    bool menuBarHidden = false;
    int gestureResets = 0;
    int buttonReleases = 0;
    int parks = 0;
    int refreshCount = 0;
    std::shared_ptr<MacVideoFullScreenMode> video;
    std::shared_ptr<MacFullScreenGuard> guard;
    platform::Subscription refreshes;
};
