/*
 * Checks the window layer against a simulated table: typed attribute reads, dragging, tiling,
 * closing and minimising, and the posted window-management keys. The fixture sets up one frontmost
 * app with one window and hands the table to the services in place of the system. Tests act
 * through a service, then compare the window's frame in the table, the counts of writes, the
 * recorded keys and the exact log lines. Permission and sleeping are callables bound to fixture
 * fields, so a test can change the first midway and measure the second without waiting.
 */
#include <gtest/gtest.h>

#include "input/system/AXSafe.h"
#include "input/system/WindowDragController.h"
#include "input/system/WindowTiler.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimWindowTable.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

using platform::AccessibleElement;
using platform::AttributeValue;
using platform::Rect;
using Table = platform::SimWindowTable;

constexpr int kPid = 42;
constexpr uint64_t kWin = 7;

class WindowLayerTest : public ::testing::Test {
protected:
    WindowLayerTest() {
        table.addApp({kPid, "org.editor", "Editor", false, std::nullopt});
        table.addWindow({.id = kWin, .pid = kPid, .frame = {100, 200, 600, 400}});
        table.setFrontmost(kPid);
        // The main display and the usable area have different widths, so a result shows which one
        // was used: the drag stops at 1920, while half a tile is 1440 / 2 = 720.
        table.setMainDisplayBounds({0, 0, 1920, 1080});
        table.setUsableArea(Rect{0, 25, 1440, 875});
    }
    std::string leftHalfName() { return displayName(TileAction::leftHalf); }

    // Declared before the services, which refer to it and to the fields below. Members are built
    // in this order and destroyed in reverse, so the references stay valid.
    Table table;
    platform::RecordingKeyEventSink keys;
    LogCapture log;
    // Read through the lambda at the time of the call, so changing it affects services that
    // already exist.
    bool trusted = true;
    double slept = 0;
    WindowTiler tiler{{table, table, table, keys, [this] { return trusted; }, [this](double s) { slept += s; }}};
    WindowDragController drag{{table, table, table, [this] { return trusted; },
                               [] {
                                   return WindowDragController::PointerTuning{false, 1.0f};
                               },
                               [](float dx, float dy, bool) {
                                   // Returns the step unchanged, so a move of 10 shifts the window
                                   // by 10 and the expected frames are plain sums.
                                   return std::pair{dx, dy};
                               }}};
};

TEST_F(WindowLayerTest, AXSafeGivesOnlyTheExpectedType) {
    const AccessibleElement w{kWin};
    const AccessibleElement app = table.applicationElement(kPid);
    // A list read as one element, and one element read as a list.
    EXPECT_FALSE(AXSafe::element(table, app, "AXWindows"));
    table.scriptRead(app, "AXFocusedWindow", 0, AttributeValue{w});
    // The reverse case is accepted: a single element read as a list becomes a list of one.
    EXPECT_EQ(AXSafe::elements(table, app, "AXFocusedWindow"), std::vector<AccessibleElement>{w});
    // Text as a list, a number as text, a value that came with an error.
    table.scriptRead(w, "AXTitle", 0, AttributeValue{std::string("Doc")});
    EXPECT_TRUE(AXSafe::elements(table, w, "AXTitle").empty());
    EXPECT_EQ(AXSafe::string(table, w, "AXTitle"), "Doc");
    table.scriptRead(w, "AXValue", 0, AttributeValue{3.0});
    EXPECT_FALSE(AXSafe::string(table, w, "AXValue"));
    // The text is present but came with an error code, so both raw and string must drop it.
    table.scriptRead(w, "AXDescription", platform::ax_error::cannotComplete, AttributeValue{std::string("x")});
    EXPECT_FALSE(AXSafe::raw(table, w, "AXDescription"));
    EXPECT_FALSE(AXSafe::string(table, w, "AXDescription"));
    // Boxes through `value`, nothing else.
    EXPECT_EQ(std::get<platform::Point>(*AXSafe::value(table, w, "AXPosition")), (platform::Point{100, 200}));
    EXPECT_FALSE(AXSafe::value(table, w, "AXMinimized"));
    // Every read is counted and may be slowed.
    int slowReads = 0;
    // The callback runs on a read and receives the attribute's name. Here it adds no delay and
    // just counts the size reads.
    table.setReadDelay([&](std::string_view attribute) { slowReads += attribute == "AXSize" ? 1 : 0; });
    const int before = table.reads();
    (void)AXSafe::value(table, w, "AXSize");
    // One value call may cost one read and no more; a second read for checking the type would
    // break this.
    EXPECT_EQ(table.reads(), before + 1);
    EXPECT_EQ(slowReads, 1);
    // A closed window: nothing at all.
    table.removeWindow(kWin);
    // The handle outlives its window, so a read through it must give nothing, not the last known
    // frame.
    EXPECT_FALSE(AXSafe::raw(table, w, "AXPosition"));
    EXPECT_TRUE(AXSafe::elements(table, app, "AXWindows").empty());
}

TEST_F(WindowLayerTest, DragSumsStepsAndClampsToTheMainDisplaySize) {
    drag.begin();
    ASSERT_TRUE(drag.isDragging());
    // Steps add up from the frame at begin: 100 + 10 + 10 + 10 = 130.
    for (int i = 0; i < 3; ++i) drag.move(10, 0);
    EXPECT_EQ(table.window(kWin)->frame.x, 130);
    EXPECT_EQ(table.window(kWin)->frame.y, 200);
    // 130 - 170 is -40, which is held at 0.
    drag.move(-170, 0);
    EXPECT_EQ(table.window(kWin)->frame.x, 0);
    // 200 + 5000 is held at 1080. The limit applies to the window's origin, not its far edge, so
    // the frame may lie wholly past the display.
    drag.move(0, 5000);
    EXPECT_EQ(table.window(kWin)->frame.y, 1080);
    drag.move(5000, 0);
    EXPECT_EQ(table.window(kWin)->frame.x, 1920);  // pinned at the main display's width

    drag.end();
    const int writes = table.writes("AXPosition");
    drag.move(10, 10);
    // After end a move must not reach the window at all, which the unchanged write count shows.
    EXPECT_EQ(table.writes("AXPosition"), writes);

    // A new drag measures from where the window is now.
    drag.begin();
    // 1920 - 20 = 1900 and 1080 - 30 = 1050. The overshoot of the previous drag, thousands of
    // points on both axes, must not be carried over.
    drag.move(-20, -30);
    EXPECT_EQ(table.window(kWin)->frame.x, 1900);
    EXPECT_EQ(table.window(kWin)->frame.y, 1050);
}

TEST_F(WindowLayerTest, DragPicksTheFocusedOrFirstWindowAndNeedsTrust) {
    trusted = false;
    // Without permission begin leaves no drag running, and the same object works once permission
    // is there.
    drag.begin();
    EXPECT_FALSE(drag.isDragging());
    trusted = true;
    table.addWindow({.id = 8, .pid = kPid, .frame = {10, 10, 300, 300}});
    // Names the older window explicitly, so the drag must follow focus and leave window 8 at x 10.
    table.setFocused(kPid, kWin);
    drag.begin();
    drag.move(5, 5);
    EXPECT_EQ(table.window(kWin)->frame.x, 105);
    EXPECT_EQ(table.window(8)->frame.x, 10);
    // Starting a drag also brings its window forward, seen here as the last recorded action.
    EXPECT_EQ(table.actions().back(), "AXRaise");
    drag.end();
    table.setFocused(kPid, std::nullopt);
    table.addWindow({.id = 9, .pid = kPid, .frame = {50, 50, 300, 300}});
    drag.begin();
    drag.move(5, 0);
    // With no focused window the choice falls to the first in the app's list, expected to be 9,
    // the latest one added: 50 + 5 = 55.
    EXPECT_EQ(table.window(9)->frame.x, 55);
    drag.end();
    table.setFrontmost(std::nullopt);
    drag.begin();
    EXPECT_FALSE(drag.isDragging());
}

TEST_F(WindowLayerTest, TileLeftHalfAppliesAndReportsMinimumSizeMismatch) {
    EXPECT_TRUE(tiler.tile(TileAction::leftHalf));
    // Left half of the usable area: x 0, y 25, width 1440 / 2 = 720 and the full height of 875.
    EXPECT_EQ(table.window(kWin)->frame, (Rect{0, 25, 720, 875}));
    EXPECT_EQ(log.count("触控栏窗口：" + leftHalfName() + " 已应用 (0,25 720×875)"), 1u) << log.dump();
    // One tile writes the position twice and the size once; a change to that sequence shows up
    // here.
    EXPECT_EQ(table.writes("AXPosition"), 2);
    EXPECT_EQ(table.writes("AXSize"), 1);

    table.removeWindow(kWin);
    // The same window now refuses to be narrower than 800. The target is 720, so the read-back is
    // 80 too wide and tile must return false, even though the position is right.
    table.addWindow({.id = kWin, .pid = kPid, .frame = {100, 200, 600, 400}, .minimumSize = platform::Size{800, 0}});
    EXPECT_FALSE(tiler.tile(TileAction::leftHalf));
    EXPECT_EQ(log.count("触控栏窗口：" + leftHalfName() +
                        " 目标 (0,25 720×875) 实际 (0,25 800×875)（App 可能限制了窗口尺寸）"),
              1u)
        << log.dump();
}

TEST_F(WindowLayerTest, ToleranceIsTwoPointsForPositionAndFourForSize) {
    struct Row {
        double dx, dw;
        bool matches;
    };
    // The limits are inclusive and work in both directions: 2 and 4 pass, 3 in position or 5 in
    // size fails, and -2 with -4 passes.
    for (const auto& row : {Row{2, 4, true}, Row{3, 0, false}, Row{0, 5, false}, Row{-2, -4, true}}) {
        Table t;
        t.addApp({1, "a", "A", false, std::nullopt});
        // The window ignores writes and its reads are scripted, so the tiler compares its target
        // with exactly the row's numbers. For the first row that is x 2 against 0 and width 724
        // against 720.
        t.addWindow({.id = 5, .pid = 1, .frame = {0, 0, 10, 10}, .ignoresWrites = true});
        t.setFrontmost(1);
        t.setUsableArea(Rect{0, 25, 1440, 875});
        // What the window "accepted": the target shifted by the row's offsets.
        t.scriptRead({5}, "AXPosition", 0, AttributeValue{platform::Point{0 + row.dx, 25}});
        t.scriptRead({5}, "AXSize", 0, AttributeValue{platform::Size{720 + row.dw, 875}});
        WindowTiler w{{t, t, t, keys, [] { return true; }, [](double) {}}};
        EXPECT_EQ(w.tile(TileAction::leftHalf), row.matches) << row.dx << " " << row.dw;
    }
}

TEST_F(WindowLayerTest, FullScreenIsLeftFirstAndNoScreenMeansAFullHDArea) {
    table.removeWindow(kWin);
    table.addWindow({.id = kWin, .pid = kPid, .frame = {0, 0, 1440, 900}, .fullScreen = true});
    EXPECT_TRUE(tiler.tile(TileAction::fill));
    EXPECT_FALSE(table.window(kWin)->fullScreen);
    // The tiler sleeps for 0.55 seconds in total after leaving full screen. The fixture's function
    // adds the time up instead of waiting.
    EXPECT_DOUBLE_EQ(slept, 0.55);
    const auto& lines = log.lines();
    // An ASSERT, because indexing the lines below needs them to exist.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "触控栏窗口：目标窗口处于全屏，已先退出全屏");
    table.setUsableArea(std::nullopt);
    EXPECT_EQ(tiler.visibleFrameForLayout(), (Rect{0, 0, 1920, 1080}));
}

TEST_F(WindowLayerTest, TileAppPrefersAWindowThatIsNotMinimised) {
    // Added after window 7 but minimised, so the choice must pass over it and place window 7.
    table.addWindow({.id = 8, .pid = kPid, .frame = {0, 0, 100, 100}, .minimized = true});
    const platform::RunningApplication app{kPid, "org.editor", "Editor"};
    EXPECT_TRUE(tiler.tileApp(app, {10, 20, 300, 200}, "编辑器"));
    EXPECT_EQ(table.window(kWin)->frame, (Rect{10, 20, 300, 200}));
    // The log uses the label passed to tileApp, not the app's own name "Editor".
    EXPECT_EQ(log.count("模式布置：编辑器 已铺到 (10,20 300×200)"), 1u) << log.dump();
    EXPECT_TRUE(tiler.hasWindow(app));
    EXPECT_FALSE(tiler.hasWindow({99, "x", "X"}));
    // No app with pid 99 is in the table, so there is nothing to place: the call returns false and
    // logs why.
    EXPECT_FALSE(tiler.tileApp({99, "x", "X"}, {0, 0, 1, 1}, "X"));
    EXPECT_EQ(log.count("模式布置：X 找不到可摆的窗口（未启动 / 没有窗口 / 未授权）"), 1u);
}

TEST_F(WindowLayerTest, CloseAndMinimiseUseTheButtonElseTheKey) {
    EXPECT_TRUE(tiler.minimizeFrontWindow());
    EXPECT_TRUE(table.window(kWin)->minimized);
    EXPECT_EQ(log.count("触控栏窗口：最小化按钮已按下"), 1u) << log.dump();
    // Window 7 is minimised by now and must still be found and closed.
    EXPECT_TRUE(tiler.closeFrontWindow());
    EXPECT_FALSE(table.window(kWin));
    EXPECT_EQ(log.count("触控栏窗口：关闭按钮已按下"), 1u);

    // Covers two cases with one window: the close button is absent, and the minimise button exists
    // but pressing it fails.
    table.addWindow({.id = 9,
                     .pid = kPid,
                     .frame = {0, 0, 100, 100},
                     .hasCloseButton = false,
                     .pressError = platform::ax_error::cannotComplete});
    EXPECT_TRUE(tiler.closeFrontWindow());
    EXPECT_EQ(log.count("触控栏窗口：这个窗口没有关闭按钮，改用 ⌘W"), 1u);
    // The fallback is a key press that carries the modifier flags, followed by a release with
    // flags 0.
    EXPECT_EQ(keys.strokes(), (std::vector<platform::KeyStroke>{{13, true, 0x100000}, {13, false, 0}}));
    // A minimise button that fails to press gives false and a log line, unlike the missing close
    // button, where posting the key counts as success.
    EXPECT_FALSE(tiler.minimizeFrontWindow());
    EXPECT_EQ(log.count("触控栏窗口：最小化按钮按不动"), 1u);

    trusted = false;
    EXPECT_FALSE(tiler.closeFrontWindow());
    // One refused close logs two lines, the general one about permission and the one saying that
    // no window was found.
    EXPECT_EQ(log.count("触控栏窗口：没有辅助功能授权，无法操作窗口"), 1u);
    EXPECT_EQ(log.count("触控栏窗口：找不到可关闭的前台窗口"), 1u);
}

TEST_F(WindowLayerTest, ExposePostsControlFnArrowWithItsNotes) {
    WindowExposeService expose{{keys, table, table}};
    EXPECT_TRUE(expose.expose(WindowExposeAction::spaceNext));
    EXPECT_EQ(keys.strokes(), (std::vector<platform::KeyStroke>{{124, true, 0x840000}, {124, false, 0}}));
    // This action is logged without a window count; the two actions below add one for the front
    // app.
    EXPECT_EQ(log.count("窗口管理：已注入 ⌃fn+→（" + displayName(WindowExposeAction::spaceNext) + "）"), 1u)
        << log.dump();

    // The front app has a single window here, so the line also warns that the system will show
    // nothing.
    EXPECT_TRUE(expose.expose(WindowExposeAction::appWindows));
    EXPECT_EQ(
        log.count("窗口管理：已注入 ⌃fn+↓（" + displayName(WindowExposeAction::appWindows) +
                  "）；前台 Editor 有 1 个窗口；只有 1 个窗口时 App Exposé **什么都不会做**（系统行为，不是故障）"),
        1u)
        << log.dump();
    // A second window raises the reported count to 2, and the line is expected without the
    // warning.
    table.addWindow({.id = 8, .pid = kPid, .frame = {0, 0, 300, 300}});
    EXPECT_TRUE(expose.expose(WindowExposeAction::missionControl));
    EXPECT_EQ(log.count("窗口管理：已注入 ⌃fn+↑（" + displayName(WindowExposeAction::missionControl) +
                        "）；前台 Editor 有 2 个窗口"),
              1u)
        << log.dump();
}

}  // namespace
