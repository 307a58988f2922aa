// The window grab on the EWMH backend: a private Xvfb with openbox, a top dock standing for
// the menu bar, and test windows of another process that a finger moves and resizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../WindowGrabSim.h"
#include "WindowManagerFixture.h"
#include "input/system/AXSafe.h"
#include "input/system/MacWindowGrab.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11WindowAccessibility.h"
#include "platform/linux/x11/X11Workspace.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/RequireServer.h"
#include "support/XvfbServer.h"

namespace {

using namespace platform::x11;
using platform::Point;
using platform::Rect;
using Mode = MacWindowGrab::Mode;

// The grab is driven directly through begin, update and end, without a tablet. Its work runs on
// the virtual executor, so a test drains that after an update and then waits in real time for
// openbox to apply the result.
class WindowGrabX11Test : public WindowManagerFixture {
protected:
    void SetUp() override {
        WindowManagerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto main = displays->mainDisplay();
        ASSERT_TRUE(main);
        // The applier must report the same display as the X backend before the grab is made, or
        // finger points and window frames would be in different spaces.
        applier->display = main->bounds;
        // The menu bar: a dock along the top, in a process of its own.
        bar = open({"bar:0,0," + std::to_string(static_cast<int>(main->bounds.width)) + ",24:dock"});
        ASSERT_TRUE(bar);
        grab = MacWindowGrab::make({clock,
                                    executor,
                                    *ax,
                                    *workspace,
                                    *workspace,
                                    *displays,
                                    keys,
                                    [] { return true; },
                                    applier,
                                    {},
                                    static_cast<int>(::getpid())});
    }

    // The client area as the window list has it (the frame without its decorations).
    std::optional<Rect> client(unsigned long window) {
        // The window numbers in the list are the ids that XTestWindow hands out. The result is
        // empty both for a window that is not listed and for one listed without bounds.
        const auto list = workspace->onScreenWindows();
        if (!list) return std::nullopt;
        for (const auto& e : *list) {
            if (e.windowNumber == window) return e.bounds;
        }
        return std::nullopt;
    }
    // Compares exactly, with no slack: a window that is one pixel off, or resized during a move,
    // times out after 3 s.
    bool frameIs(unsigned long window, Rect expected) {
        return eventually([&] { return frame(window) == expected; }, 3.0);
    }
    // Drains the queue first, so that lines logged by work still waiting are counted too.
    size_t lines(const std::string& text) {
        executor.runUntilIdle();
        return log.count(text);
    }

    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    std::shared_ptr<RecordingGrabApplier> applier = std::make_shared<RecordingGrabApplier>();
    std::unique_ptr<XTestWindow> bar;
    std::shared_ptr<MacWindowGrab> grab;
};

TEST_F(WindowGrabX11Test, TheTopBandMovesTheWindowAndTheTopDockIsTheMenuBar) {
    auto w = open({"mover:200,200,400,300"});
    ASSERT_TRUE(w);
    const auto id = w->id("mover");
    const auto before = frame(id);
    const auto inside = client(id);
    ASSERT_TRUE(before && inside);
    // In the client, within the frame's top 44 points.
    const Point start{inside->x + inside->width / 2, inside->y + 4};
    ASSERT_LE(start.y, before->y + MacWindowGrab::kTitleBand);
    EXPECT_EQ(grab->region(start).kind, MacWindowGrab::Region::Kind::titleBar);

    grab->begin(start, std::nullopt);
    ASSERT_EQ(grab->mode(), Mode::move) << log.dump();
    // Updates carry the finger's position, not a step: the window shifts by the distance from the
    // start point, here 100 and 50.
    grab->update({start.x + 100, start.y + 50});
    // The write may still be queued, so it is run before end() closes the grab.
    executor.runUntilIdle();
    grab->end();
    executor.runUntilIdle();
    EXPECT_TRUE(frameIs(id, {before->x + 100, before->y + 50, before->width, before->height})) << log.dump();

    EXPECT_TRUE(grab->isSystemMenuBar({300, 10}));
    EXPECT_FALSE(grab->isSystemMenuBar(start));
    // Nothing on the bar is a menu title: the press is an ordinary click.
    EXPECT_EQ(grab->pressMenuBarItem({300, 10}), MacWindowGrabSeam::MenuBarPress::passThrough);
}

TEST_F(WindowGrabX11Test, ABottomRightCornerDragGrowsTheWindow) {
    auto w = open({"grow:300,300,300,200"});
    ASSERT_TRUE(w);
    const auto id = w->id("grow");
    const auto before = frame(id);
    const auto inside = client(id);
    ASSERT_TRUE(before && inside);
    // Five points inside the client's bottom right corner, near enough to both edges to be taken
    // as the corner and not as a single side.
    const Point corner{inside->x + inside->width - 5, inside->y + inside->height - 5};
    ASSERT_TRUE(grab->beginResizeIfOnEdge(corner, std::nullopt)) << log.dump();
    EXPECT_EQ(grab->resizeHandle(), MacWindowGrab::Handle::bottomRight);
    grab->update({corner.x + 60, corner.y + 40});
    executor.runUntilIdle();
    grab->end();
    executor.runUntilIdle();
    // The top left corner stays where it was and the finger's way is added to the size: a 300 ×
    // 200 client becomes 360 × 240, with its decorations unchanged.
    EXPECT_TRUE(frameIs(id, {before->x, before->y, before->width + 60, before->height + 40})) << log.dump();
}

TEST_F(WindowGrabX11Test, AWindowOfFixedSizeIsRefused) {
    auto w = open({"fixed:600,150,300,200:fixed300x200"});
    ASSERT_TRUE(w);
    const auto id = w->id("fixed");
    const auto f = frame(id);
    const auto inside = client(id);
    ASSERT_TRUE(f && inside);
    const Point corner{inside->x + inside->width - 5, inside->y + inside->height - 5};
    // A refusal must leave no mode behind, so that the press can go on as an ordinary click.
    EXPECT_FALSE(grab->beginResizeIfOnEdge(corner, std::nullopt));
    EXPECT_EQ(grab->mode(), Mode::none);
    // The message gives the size of the whole frame with its decorations, so the expected text is
    // built from the frame that was read, not from 300 × 200.
    EXPECT_EQ(lines("📱 触屏：窗口边缘（bottomRight）⇒ 该窗口尺寸不可写（固定尺寸面板 " +
                    std::to_string(static_cast<int>(f->width)) + "×" + std::to_string(static_cast<int>(f->height)) +
                    "）⇒ 当普通点击处理"),
              1u)
        << log.dump();
    // The hot zone is a second way into a resize and has to refuse the same window.
    EXPECT_FALSE(grab->beginHotZoneResize(corner));
}

TEST_F(WindowGrabX11Test, AWindowClosedMidGrabAbortsAfterThreeFailedWrites) {
    auto w = open({"gone:200,450,300,150"});
    ASSERT_TRUE(w);
    const auto id = w->id("gone");
    const auto inside = client(id);
    ASSERT_TRUE(inside);
    const Point start{inside->x + inside->width / 2, inside->y + 4};
    grab->begin(start, std::nullopt);
    ASSERT_EQ(grab->mode(), Mode::move) << log.dump();
    // One write while the window still exists, so the failures counted later belong to a grab that
    // had been working.
    grab->update({start.x + 10, start.y});
    executor.runUntilIdle();

    w.reset();  // the process and its window go
    // Waits until the server no longer knows the window. If the loop started sooner, a write could
    // still succeed and the count of three would be wrong.
    ASSERT_TRUE(eventually(
        [&] { return ax->copyAttribute({id}, "AXPosition").error == platform::ax_error::invalidUIElement; }));
    // Three updates, at 20, 30 and 40 points from the start. The pointer is still absorbed before
    // each of them, so two failures are not enough; the third requests the abort.
    for (int i = 2; i <= 4; ++i) {
        EXPECT_TRUE(grab->absorbsPointer());
        grab->update({start.x + 10.0 * i, start.y});
        executor.runUntilIdle();
    }
    EXPECT_TRUE(grab->abortRequested());
    EXPECT_FALSE(grab->absorbsPointer());
    // Three writes failed but the failure is logged once, so a dead window does not flood the log.
    EXPECT_EQ(lines("🖐 抓取：改窗口位置失败 —— 窗口此刻不接受修改"), 1u) << log.dump();
    // The failed writes only request the abort; it is the next update that carries it out and
    // clears the mode.
    grab->update({start.x + 50, start.y});
    EXPECT_EQ(grab->mode(), Mode::none);
    EXPECT_EQ(
        lines(
            "🖐 抓取：AX 连续失败 ⇒ 放弃本次窗口操作（光标交回手指、状态清零，不用重启软件）"),
        1u);
}

}  // namespace
