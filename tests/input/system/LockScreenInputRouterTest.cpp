/*
 * Checks how the router decides that the screen is locked, where it then sends mouse events, and
 * how it posts a wake key. Each table row sets the frontmost app, the session's reading and the
 * window list; the router is then asked for its verdict and posts one click to a recording sink.
 * Verdict, login process, route name and the process on the posted event must all agree. The wake
 * key is timed separately on a virtual clock.
 */
#include <gtest/gtest.h>

#include "input/system/LockScreenInputRouter.h"
#include "platform/sim/FixedScreenLockState.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using platform::ScreenLockReading;
using platform::WindowListEntry;

constexpr int kOwnPID = 77;
constexpr int kLoginPID = 90;
constexpr int kEditorPID = 120;

// The window sits at the origin, so rows differ only in size, owner and layer against the 1440 by
// 900 main display.
WindowListEntry window(int pid, double w, double h, std::optional<int> layer = 0, std::string owner = "x") {
    WindowListEntry e;
    e.ownerPID = pid;
    e.ownerName = std::move(owner);
    e.layer = layer;
    e.bounds = platform::Rect{0, 0, w, h};
    return e;
}

struct LockRow {
    const char* name;
    int frontmost;
    ScreenLockReading reading;
    // std::nullopt is a list that could not be read, as opposed to one that was read and is empty.
    std::optional<std::vector<WindowListEntry>> windows;
    bool locked;
};

class LockScreenInputRouterTest : public ::testing::TestWithParam<LockRow> {
protected:
    LockScreenInputRouterTest() {
        workspace.setApplications({{kEditorPID, "org.example.Editor", "Editor"},
                                   {kLoginPID, "com.apple.loginwindow", "loginwindow"},
                                   {kOwnPID, "lumaro", "Lumaro"}});
        workspace.setMainDisplayBounds({0, 0, 1440, 900});
    }
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimWorkspace workspace;
    platform::FixedScreenLockState lockState{ScreenLockReading::absent};
    platform::RecordingPointerEventSink pointer;
    platform::RecordingKeyEventSink keys;
    LockScreenInputRouter router{{workspace, workspace, lockState, &pointer, keys, executor, kOwnPID}};
};

TEST_P(LockScreenInputRouterTest, DecidesTheLockAndRoutesTheMouse) {
    const auto& row = GetParam();
    workspace.setFrontmost(row.frontmost);
    lockState.setReading(row.reading);
    workspace.setWindows(row.windows);
    EXPECT_EQ(router.isLocked(), row.locked);
    EXPECT_EQ(router.loginWindowPID(), row.locked ? kLoginPID : 0);
    platform::MouseEvent event;
    event.type = platform::MouseEventType::leftMouseDown;
    EXPECT_EQ(router.postMouse(event), row.locked ? "lock" : "hid");
    ASSERT_EQ(pointer.posted().size(), 1u);
    // Process 0 goes with the hid route; under a lock the event is addressed to the login window's
    // process.
    EXPECT_EQ(pointer.posted()[0].pid, row.locked ? kLoginPID : 0);
    EXPECT_EQ(pointer.posted()[0].event, event);
}

// One point short of the display in each direction, which still counts as covering it.
const std::vector<WindowListEntry> kFullLogin = {window(kLoginPID, 1439, 899)};

// A login window that is not frontmost is no lock, whatever the session says. With it frontmost, a
// locked or unlocked reading decides, and an absent one leaves it to the window list, taken front
// to back. A width of 1439 covers the display, 1437 does not. SkippedWindowsInFront passes over a
// window 60 points wide, our own, one named Window Server and one on layer -1 before it reaches
// the login window. An unreadable list, or one with nothing left after skipping, counts as locked.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockScreenInputRouterTest,
    ::testing::Values(
        LockRow{"NotFrontmost", kEditorPID, ScreenLockReading::locked, kFullLogin, false},
        LockRow{"SessionSaysUnlocked", kLoginPID, ScreenLockReading::unlocked, kFullLogin, false},
        LockRow{"SessionSaysLocked", kLoginPID, ScreenLockReading::locked, std::vector<WindowListEntry>{}, true},
        LockRow{"OnePointShort", kLoginPID, ScreenLockReading::absent, kFullLogin, true},
        LockRow{"ThreePointsNarrow", kLoginPID, ScreenLockReading::absent,
                std::vector<WindowListEntry>{window(kLoginPID, 1437, 900)}, false},
        LockRow{"SkippedWindowsInFront", kLoginPID, ScreenLockReading::absent,
                std::vector<WindowListEntry>{window(kEditorPID, 60, 900), window(kOwnPID, 1440, 900),
                                             window(kEditorPID, 1440, 900, 0, "Window Server"),
                                             window(kEditorPID, 1440, 900, -1), window(kLoginPID, 1440, 900)},
                true},
        LockRow{"AnotherAppInFront", kLoginPID, ScreenLockReading::absent,
                std::vector<WindowListEntry>{window(kEditorPID, 800, 600), window(kLoginPID, 1440, 900)}, false},
        LockRow{"OwnerUnknown", kLoginPID, ScreenLockReading::absent,
                std::vector<WindowListEntry>{window(-1, 1440, 900)}, false},
        LockRow{"ListUnreadable", kLoginPID, ScreenLockReading::absent, std::nullopt, true},
        LockRow{"NothingLeft", kLoginPID, ScreenLockReading::absent,
                std::vector<WindowListEntry>{window(kOwnPID, 1440, 900)}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LockScreenPokeTest, PostsFnDownThenUpTwentyMillisecondsLater) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimWorkspace workspace;
    platform::FixedScreenLockState lockState;
    platform::RecordingPointerEventSink pointer;
    platform::RecordingKeyEventSink keys;
    const double start = clock.uptime();
    keys.setClock([&] { return clock.uptime() - start; });
    LockScreenInputRouter router{{workspace, workspace, lockState, &pointer, keys, executor, 1}};
    router.pokeHIDForWake();
    // A full second is far beyond the expected 0.02, so a stray third event would be recorded as
    // well and break the count of two.
    executor.advance(1.0);
    const auto posted = keys.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].stroke, (platform::KeyStroke{63, true, 0}));
    EXPECT_EQ(posted[1].stroke, (platform::KeyStroke{63, false, 0}));
    EXPECT_NEAR(posted[1].at - posted[0].at, 0.02, 1e-9);
}

}  // namespace
