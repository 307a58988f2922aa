// The window layer on the EWMH backend: a private Xvfb with openbox, the test windows in a
// process of their own, and the accessibility reads and writes, tiling, close and minimise, the
// three-finger drag and show desktop against them.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WindowManagerFixture.h"
#include "input/system/AXSafe.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/WindowDragController.h"
#include "input/system/WindowTiler.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimOutputVolume.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using namespace platform::x11;
using platform::AccessibleElement;
using platform::Rect;

// Most of these tests call the controllers directly and need no executor; show desktop makes one
// of its own. Real windows still change in their own time, hence the polling.
class WindowLayerX11Test : public WindowManagerFixture {
protected:
    void SetUp() override {
        WindowManagerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
    }

    LogCapture log;
};

TEST_F(WindowLayerX11Test, ReadsAnotherProcesssWindowsAndLosesThemOnceClosed) {
    auto plain = open({"plain:200,150,400,300"});
    ASSERT_TRUE(plain);
    // A second process with a window of its own: it must not turn up in the first application's
    // window list below.
    auto full = open({"full:0,0,300,200:full"});
    ASSERT_TRUE(full);
    const auto plainWindow = plain->id("plain");
    const auto app = ax->applicationElement(plain->pid());

    EXPECT_EQ(AXSafe::elements(*ax, app, "AXWindows"), std::vector<AccessibleElement>{{plainWindow}});
    EXPECT_EQ(ax->pid({plainWindow}).pid, plain->pid());
    const auto f = frame(plainWindow);
    ASSERT_TRUE(f);
    // The frame holds the client and its decorations.
    EXPECT_GE(f->width, 400);
    EXPECT_GE(f->height, 300);
    // Compared with an explicit false, so an attribute that cannot be read fails here instead of
    // passing as not full screen.
    EXPECT_EQ(AXSafe::raw(*ax, {plainWindow}, "AXFullScreen"), platform::AttributeValue{false});
    EXPECT_TRUE(eventually(
        [&] { return AXSafe::raw(*ax, {full->id("full")}, "AXFullScreen") == platform::AttributeValue{true}; }));
    EXPECT_EQ(AXSafe::string(*ax, {plainWindow}, "AXTitle"), "plain");
    EXPECT_EQ(ax->isAttributeSettable({plainWindow}, "AXPosition"), true);

    // closeFrontWindow takes no window; it acts on the front one, so the right window has to be
    // made active first.
    ASSERT_TRUE(activate(plainWindow));
    WindowTiler tiler{{*ax, *workspace, *workspace, keys, [] { return true; }, [](double) {}}};
    EXPECT_TRUE(tiler.closeFrontWindow());
    EXPECT_EQ(log.count("触控栏窗口：关闭按钮已按下"), 1u) << log.dump();
    // Pressing the close button only asks the window to go, and the process answers in its own
    // time, so the reads are repeated until they stop working.
    EXPECT_TRUE(eventually([&] { return !AXSafe::raw(*ax, {plainWindow}, "AXPosition"); }));
    // The error code tells a window that is gone from one that merely lacks the attribute.
    EXPECT_EQ(ax->copyAttribute({plainWindow}, "AXPosition").error, platform::ax_error::invalidUIElement);
    EXPECT_TRUE(AXSafe::elements(*ax, app, "AXWindows").empty());
}

TEST_F(WindowLayerX11Test, LeftHalfFillsTheWorkAreasLeftHalfAndMinimiseWorks) {
    auto w = open({"tile:300,200,500,400"});
    ASSERT_TRUE(w);
    const auto window = w->id("tile");
    ASSERT_TRUE(activate(window));
    const auto area = workspace->mainUsableArea();
    ASSERT_TRUE(area);
    WindowTiler tiler{{*ax, *workspace, *workspace, keys, [] { return true; }, [](double) {}}};
    EXPECT_EQ(tiler.visibleFrameForLayout(), *area);
    // The tiler compares the frame it asked for with the one it got before it returns, as the
    // minimum-width test shows, so a single read below is enough.
    EXPECT_TRUE(tiler.tile(TileAction::leftHalf)) << log.dump();
    // The target comes from the tiler's own layout function. What is tested is that the window
    // lands there, not the arithmetic of the layout.
    const Rect target = rect(TileAction::leftHalf, *area);
    const auto got = frame(window);
    ASSERT_TRUE(got);
    // The window manager need not hit the target to the pixel, so the position may be 2 off and
    // the size 4.
    EXPECT_NEAR(got->x, target.x, 2);
    EXPECT_NEAR(got->y, target.y, 2);
    EXPECT_NEAR(got->width, target.width, 4);
    EXPECT_NEAR(got->height, target.height, 4);

    EXPECT_TRUE(tiler.minimizeFrontWindow());
    EXPECT_TRUE(
        eventually([&] { return AXSafe::raw(*ax, {window}, "AXMinimized") == platform::AttributeValue{true}; }));
}

TEST_F(WindowLayerX11Test, AMinimumWidthIsReportedAsAMismatch) {
    auto w = open({"wide:300,200,900,400:min900x100"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(activate(w->id("wide")));
    WindowTiler tiler{{*ax, *workspace, *workspace, keys, [] { return true; }, [](double) {}}};
    // Half of a 1440-wide screen is 720, less than the window's minimum of 900. The window manager
    // keeps the minimum, so the tiler reads back a frame that is too wide and reports false.
    EXPECT_FALSE(tiler.tile(TileAction::leftHalf));
    EXPECT_EQ(log.countContaining("（App 可能限制了窗口尺寸）"), 1u) << log.dump();
}

TEST_F(WindowLayerX11Test, TheDragMovesByTheSummedSteps) {
    auto w = open({"drag:300,200,400,300"});
    ASSERT_TRUE(w);
    const auto window = w->id("drag");
    ASSERT_TRUE(activate(window));
    const auto start = frame(window);
    ASSERT_TRUE(start);
    // The tuning has a factor of 1 and the last callback returns its steps unchanged, so the
    // distances fed in are the distances the window should travel.
    WindowDragController drag{{*ax, *workspace, *workspace, [] { return true; },
                               [] {
                                   return WindowDragController::PointerTuning{false, 1.0f};
                               },
                               [](float dx, float dy, bool) {
                                   return std::pair{dx, dy};
                               }}};
    drag.begin();
    ASSERT_TRUE(drag.isDragging());
    // Three steps of (10, 5) add up to (30, 15). A drag that applied only the latest step, or lost
    // one, would miss the exact position checked below.
    for (int i = 0; i < 3; ++i) drag.move(10, 5);
    drag.end();
    EXPECT_TRUE(eventually([&] {
        const auto now = frame(window);
        return now && now->x == start->x + 30 && now->y == start->y + 15;
    })) << frame(window)->x
        << "," << frame(window)->y;
}

TEST_F(WindowLayerX11Test, ShowDesktopHidesAndRestores) {
    auto w = open({"one:100,100,300,200", "two:500,300,300,200"});
    ASSERT_TRUE(w);
    platform::TestClock virtualClock;
    platform::VirtualExecutor executor{virtualClock};
    platform::FakeProcessRunner processes;
    auto output = std::make_shared<platform::SimOutputVolume>();
    auto controller = SystemShortcutController::make({virtualClock, executor, keys, *workspace,
                                                      std::make_shared<SystemVolumeService>(output), processes,
                                                      [] { return true; }, [] {}});
    // A test window's application is identified by its window class, which serves as both bundle
    // id and name unless the class option sets another.
    const platform::RunningApplication app{w->pid(), "LumaroTestWindow", "LumaroTestWindow"};
    // A window of this app's own class stays where it is.
    auto ours = open({"ours:700,100,200,150:class=com.lumaro.mac"});
    ASSERT_TRUE(ours);
    const platform::RunningApplication own{ours->pid(), "com.lumaro.mac", "com.lumaro.mac"};
    controller->perform(SystemAction::showDesktop);
    EXPECT_TRUE(eventually([&] { return workspace->isHidden(app); }));
    // Two windows were hidden but they belong to one process, so one application is remembered;
    // the window of the app's own class is not in the list.
    EXPECT_EQ(controller->appsHiddenForDesktop().size(), 1u);
    EXPECT_FALSE(workspace->isHidden(own));
    const auto listed = workspace->onScreenWindows();
    ASSERT_TRUE(listed);
    // Hiding shows in the on-screen list as the absence of the process's windows.
    for (const auto& entry : *listed) EXPECT_NE(entry.ownerPID, w->pid());
    // Hidden windows stay in the list of all windows.
    const auto all = workspace->allWindows();
    ASSERT_TRUE(all);
    EXPECT_EQ(std::count_if(all->begin(), all->end(), [&](const auto& e) { return e.ownerPID == w->pid(); }), 2);
    // The same action a second time is the way back: it restores what the first call hid.
    controller->perform(SystemAction::showDesktop);
    EXPECT_TRUE(eventually([&] { return !workspace->isHidden(app); }));
    // The application may count as visible before both of its windows are listed again, so the
    // windows are waited for separately.
    EXPECT_TRUE(eventually([&] {
        const auto now = workspace->onScreenWindows();
        return now &&
               std::count_if(now->begin(), now->end(), [&](const auto& e) { return e.ownerPID == w->pid(); }) == 2;
    }));
    // Runs what is still queued while the controller and the objects it uses are alive, as they
    // all go at the end of this scope.
    executor.runUntilIdle();
}

TEST_F(WindowLayerX11Test, ATopDockIsTheMenuBarUntilAWindowGoesFullScreen) {
    auto bar = open({"bar:0,0,1440,24:dock", "side:0,300,60,300:dock"});
    ASSERT_TRUE(bar);
    // Counts the entry that stands for the menu bar: the top dock, on layer 24 and owned by
    // "Window Server". That 24 is a layer; the bar's height merely happens to be the same. The
    // side dock must be on layer 20 at each poll that lists it, so a wrong value fails even if it
    // is brief.
    const auto menuBars = [&] {
        int count = 0;
        if (const auto list = workspace->onScreenWindows()) {
            for (const auto& e : *list) {
                if (e.windowNumber == bar->id("bar") && e.layer == 24 && e.ownerName == "Window Server") ++count;
                if (e.windowNumber == bar->id("side")) EXPECT_EQ(e.layer, 20);
            }
        }
        return count;
    };
    EXPECT_TRUE(eventually([&] { return menuBars() == 1; }));
    auto full = open({"cover:0,0,400,300:full"});
    ASSERT_TRUE(full);
    // Zero is reached either by the dock leaving the list or by its layer or owner changing; the
    // test accepts both.
    EXPECT_TRUE(eventually([&] { return menuBars() == 0; }));
    // Ending the process removes the full-screen window, and the same dock, which was not
    // reopened, has to become the menu bar again.
    full.reset();
    EXPECT_TRUE(eventually([&] { return menuBars() == 1; }));
}

}  // namespace
