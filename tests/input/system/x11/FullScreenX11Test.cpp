// Pseudo full screen and the video full-screen mode on the EWMH backend: a private Xvfb with
// openbox, a 30-pixel dock along the top, and the test windows in processes of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "WindowManagerFixture.h"
#include "input/system/AXSafe.h"
#include "input/system/KeyboardController.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/sim/FixedModifierState.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using namespace platform::x11;
using platform::Rect;

// The streamed display the mode reads: a 1440 × 900 one at the origin, nothing else.
class StreamedDisplay final : public IdleInputApplier {
public:
    Rect displayBounds() const override { return Rect{0, 0, 1440, 900}; }
};

// A missing rectangle is not near anything, so an unreadable window keeps a wait going instead of
// being dereferenced. The four values are compared separately and the slack is inclusive: against
// kUsable a frame of {2, 31, 1437, 870} passes, while one with y = 34 is 4 off and fails.
bool near(const std::optional<Rect>& got, const Rect& want, double slack = 3) {
    return got && std::fabs(got->x - want.x) <= slack && std::fabs(got->y - want.y) <= slack &&
           std::fabs(got->width - want.width) <= slack && std::fabs(got->height - want.height) <= slack;
}

// Takes the optional as it is, so a failure message can be built even when the frame could not be
// read.
std::string describe(const std::optional<Rect>& r) { return r ? MacFullScreenGuard::fmt(*r) : "none"; }

// Two kinds of time meet in this fixture. The guard and the mode do their delayed work on the
// virtual clock, which a test advances by hand, while openbox and the test windows react in real
// time and have to be polled for.
class FullScreenX11Test : public WindowManagerFixture {
protected:
    void SetUp() override {
        WindowManagerFixture::SetUp();
        // A skip or a fatal failure in the base SetUp still returns here normally. Without this
        // check the code below would go on to use backends that may not have been created.
        if (IsSkipped() || HasFatalFailure()) return;
        dock = open({"dock:0,0,1440,30:dock"}, true);
        ASSERT_TRUE(dock);
        // The worker's waits move the virtual clock; a short real pause lets openbox catch up.
        const auto sleep = [this](double seconds) {
            // The clock gets the whole wait, the thread at most 0.05 s: a wait of one second moves
            // the clock by 1.0 and costs 50 ms.
            clock.advance(seconds);
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.05)));
        };
        video = MacVideoFullScreenMode::make({clock, executor, settings, *workspace, *workspace, *ax, keys,
                                              notifications, nullptr, static_cast<int>(::getpid()), sleep,
                                              std::make_shared<StreamedDisplay>()});
        guard = MacFullScreenGuard::make({clock, executor, settings, *workspace, *workspace, *ax, *displays, video,
                                          static_cast<int>(::getpid()), sleep});
        // The guard takes the mode when it is made, so the mode has to exist first and can be told
        // of the guard only afterwards.
        video->setGuard(guard);
    }

    // An attribute that cannot be read also compares unequal to true, so false does not prove that
    // the window still exists.
    bool fullScreen(unsigned long window) {
        return AXSafe::raw(*ax, {window}, "AXFullScreen") == platform::AttributeValue{true};
    }
    // Runs the guard's queued work until the window's frame settles near `want`.
    bool settlesAt(unsigned long window, const Rect& want) {
        // The queue is drained on every poll, not once before the wait, so that work queued during
        // one pass still runs in the next before the frame is read.
        return eventually([&] {
            executor.runUntilIdle();
            return near(frame(window), want);
        });
    }

    // The 1440 × 900 display less the dock: the top moves down to 30 and 900 − 30 = 870 remains as
    // height.
    static constexpr Rect kUsable{0, 30, 1440, 870};
    // Declared before log and notifications because both are built from it. Destruction runs the
    // other way, so the guard and the mode go before the executor, settings and notifications they
    // were given.
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::MemorySettings settings;
    platform::NotificationCenter notifications{executor.mainQueue()};
    std::unique_ptr<XTestWindow> dock;
    std::shared_ptr<MacVideoFullScreenMode> video;
    std::shared_ptr<MacFullScreenGuard> guard;
};

TEST_F(FullScreenX11Test, TheGreenButtonFramesBelowTheTopStripAndASecondTapRestores) {
    auto w = open({"editor:200,150,600,400"});
    ASSERT_TRUE(w);
    const auto window = w->id("editor");
    const auto before = frame(window);
    ASSERT_TRUE(before);
    // On the title bar, where the green button is.
    ASSERT_TRUE(guard->handleZoomTap({before->x + 50, before->y + 10})) << describe(before) << "\n" << log.dump();
    EXPECT_TRUE(settlesAt(window, kUsable)) << describe(frame(window)) << "\n" << log.dump();
    // Filling the usable area must come from moving and sizing the window; the window manager's
    // own full-screen state has to stay off.
    EXPECT_FALSE(fullScreen(window));

    // The title bar has moved with the window, so the first tap point is no longer on it. The
    // framed window starts at y = 30, which puts this point 30 below its top edge.
    ASSERT_TRUE(guard->handleZoomTap({700, 60}));
    EXPECT_TRUE(settlesAt(window, *before)) << describe(frame(window)) << " want " << describe(before);
}

TEST_F(FullScreenX11Test, TheTabletsEscapeRestoresWithoutAnEscapeReachingTheWindow) {
    auto w = open({"editor:220,160,600,400"});
    ASSERT_TRUE(w);
    const auto window = w->id("editor");
    // Unlike a tap, handleEscape takes no point, so the test first makes its window the active
    // one.
    ASSERT_TRUE(activate(window));
    const auto before = frame(window);
    ASSERT_TRUE(before);
    ASSERT_TRUE(guard->handleZoomTap({before->x + 50, before->y + 10}));
    ASSERT_TRUE(settlesAt(window, kUsable)) << describe(frame(window));

    platform::FixedModifierState flags;
    // The hook that hands Escape to the guard is the link under test; the keyboard suite returns
    // false in the same place.
    auto keyboard = KeyboardController::make({clock, executor, keys, flags, settings, [] { return true; },
                                              [this] { return guard->handleEscape(); }, [] {}, [] {},
                                              [] { return std::vector<double>{}; }, false, false});
    executor.runUntilIdle();
    // handle() takes USB HID usages, where Escape is 0x29. The sink records macOS key codes, where
    // the same key is 53, hence the other number in the last check.
    keyboard->handle(0x29, true);
    executor.runUntilIdle();
    keyboard->handle(0x29, false);
    EXPECT_TRUE(settlesAt(window, *before)) << describe(frame(window));
    for (const auto& s : keys.strokes()) EXPECT_FALSE(s.keyCode == 53 && s.isDown);
}

TEST_F(FullScreenX11Test, AWindowMadeFullScreenAfterASystemChangeIsConvertedByTheLastRecheck) {
    auto w = open({"player:240,170,600,400"});
    ASSERT_TRUE(w);
    const auto window = w->id("player");
    // Counting the test's own advances from here: at 1.0 s the 0.9 s re-check is over, the window
    // then goes full screen and is still so at 1.5 s, and by 2.5 s the last re-check has converted
    // it.
    guard->onSystemChange("Space 切换");
    executor.advance(1.0);
    ASSERT_EQ(ax->setAttribute({window}, "AXFullScreen", true), 0);
    ASSERT_TRUE(eventually([&] { return fullScreen(window); }));
    executor.advance(0.5);
    EXPECT_TRUE(fullScreen(window));  // the 0.9 s re-check came before it
    executor.advance(1.0);
    EXPECT_TRUE(settlesAt(window, kUsable)) << describe(frame(window)) << "\n" << log.dump();
    EXPECT_FALSE(fullScreen(window));
    // Exactly one line: the re-checks that ran before the window went full screen must not have
    // reported anything.
    EXPECT_EQ(log.countContaining("🖥 伪全屏：Space 切换·复核 ⇒ 检测到「"), 1u) << log.dump();
}

TEST_F(FullScreenX11Test, AVlcWindowEntersFullScreenAndLeavesItFramed) {
    auto w = open({"vlc:260,180,640,360:class=vlc"});
    ASSERT_TRUE(w);
    const auto window = w->id("vlc");
    // The call names a process and an application, not a window, so the mode has to find the
    // window itself.
    EXPECT_TRUE(video->enterVideoFullScreen(w->pid(), "org.videolan.vlc", "点绿键"));
    EXPECT_TRUE(eventually([&] {
        executor.runUntilIdle();
        return fullScreen(window);
    })) << log.dump();
    EXPECT_EQ(log.countContaining("AX 接受 AXFullScreen=true"), 1u) << log.dump();
    ASSERT_TRUE(activate(window));
    // Set by hand so that the isActive check at the end depends on the exit having cleared it,
    // whatever the entry left behind.
    video->setActive(true);
    video->exitNativeFullScreen("连续双击退出全屏", false);
    // Leaving does not bring back the 640 × 360 window; it ends framed below the dock.
    EXPECT_TRUE(settlesAt(window, kUsable)) << describe(frame(window)) << "\n" << log.dump();
    EXPECT_FALSE(fullScreen(window));
    EXPECT_FALSE(video->isActive());
}

TEST_F(FullScreenX11Test, ForcedRescueFramesAndRaisesTheFrontAppsLargestWindow) {
    auto w = open({"small:100,100,300,200", "large:300,200,700,500"});
    ASSERT_TRUE(w);
    const auto small = w->id("small");
    const auto large = w->id("large");
    // The smaller window is put in front on purpose: a rescue that took the active window would
    // pick 300 × 200 = 60,000 pixels instead of 700 × 500 = 350,000.
    ASSERT_TRUE(activate(small));
    // Openbox may still be moving the focus away from the windows of a process that just ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(activate(small));
    guard->forceRescue("Space 后原始像素近黑");
    EXPECT_TRUE(settlesAt(large, kUsable)) << describe(frame(large)) << "\n" << log.dump();
    // Raising is checked apart from framing: the large window must also come first in its
    // application's window list, ahead of the one that was active.
    EXPECT_TRUE(eventually([&] {
        const auto windows = AXSafe::elements(*ax, ax->applicationElement(w->pid()), "AXWindows");
        return !windows.empty() && windows.front().handle == large;
    }));
    EXPECT_EQ(log.countContaining("🖥 黑屏自愈（Space 后原始像素近黑）：把「"), 1u) << log.dump();
}

}  // namespace
