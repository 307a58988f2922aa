// The window grab on the simulated window table: what lies under a finger, the hot zones, the
// grab's starts, moves and resizes, the coalesced writes and the menu-bar presses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WindowGrabSim.h"
#include "input/system/MacWindowGrab.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using platform::AccessibleElement;
using platform::AttributeValue;
using platform::Point;
using platform::Rect;
using platform::Size;
using Kind = MacWindowGrab::Region::Kind;
using Mode = MacWindowGrab::Mode;
using Handle = MacWindowGrab::Handle;
using Press = MacWindowGrabSeam::MenuBarPress;

constexpr int kMe = 100;
constexpr int kNotes = 200;
constexpr int kFinder = 300;
constexpr int kDock = 400;

platform::SimWindowTable::App app(int pid, std::string bundleID, std::string name) {
    platform::SimWindowTable::App a;
    a.pid = pid;
    a.bundleID = std::move(bundleID);
    a.name = std::move(name);
    return a;
}

// One simulated desktop with its own grab: our app, Notes, the Finder and the Dock.
struct Rig {
    Rig(platform::Clock& clock, platform::Executor& executor, platform::Displays& displays,
        platform::KeyEventSink& keys) {
        table.addApp(app(kMe, "com.lumaro.mac", "Lumaro"));
        table.addApp(app(kNotes, "com.example.notes", "Notes"));
        table.addApp(app(kFinder, "com.apple.finder", "Finder"));
        table.addApp(app(kDock, "com.apple.dock", "Dock"));
        table.setFrontmost(kNotes);
        // The trust lambda holds this, so a Rig must stay where it was built. It reads the atomic
        // at each call, which lets a test withdraw trust after the grab exists.
        grab = MacWindowGrab::make(
            {clock, executor, ax, table, table, displays, keys, [this] { return trusted.load(); }, applier, {}, kMe});
    }
    void window(uint64_t id, int pid, Rect frame, int layer = 0, bool fullScreen = false) {
        platform::SimWindowTable::Window w;
        w.id = id;
        w.pid = pid;
        w.frame = frame;
        w.layer = layer;
        w.fullScreen = fullScreen;
        table.addWindow(w);
    }

    platform::SimWindowTable table;
    GrabAccessibility ax{table};
    std::shared_ptr<RecordingGrabApplier> applier = std::make_shared<RecordingGrabApplier>();
    std::atomic<bool> trusted{true};
    // Declared last, so this reference is released before the table and the accessibility object
    // that the grab was given.
    std::shared_ptr<MacWindowGrab> grab;
};

class MacWindowGrabTest : public ::testing::Test {
protected:
    void window(uint64_t id, int pid, Rect frame, int layer = 0, bool fullScreen = false) {
        rig.window(id, pid, frame, layer, fullScreen);
    }
    // The window must be in the table: the lookup's result is dereferenced without a check.
    Rect frameOf(uint64_t id) { return table.window(id)->frame; }
    // Log lines pass through the executor, so it is drained before counting. The count covers
    // everything since the log was last cleared, not just the latest call.
    size_t lines(const std::string& text) {
        executor.runUntilIdle();
        return log.count(text);
    }
    std::string dump() {
        executor.runUntilIdle();
        return log.dump();
    }
    // Yields nothing when the write carried another type, so a comparison with an expected value
    // fails instead of throwing.
    template <class T>
    static std::optional<T> valueOf(const GrabAccessibility::Write& w) {
        if (const auto* v = std::get_if<T>(&w.value)) return *v;
        return std::nullopt;
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::FixedDisplays displays;
    platform::RecordingKeyEventSink keys;
    Rig rig{clock, executor, displays, keys};
    // These references are shorthands for the rig's own members. They have to follow rig in the
    // declaration order, because members are initialised in that order.
    platform::SimWindowTable& table = rig.table;
    GrabAccessibility& ax = rig.ax;
    std::shared_ptr<RecordingGrabApplier>& applier = rig.applier;
    std::atomic<bool>& trusted = rig.trusted;
    std::shared_ptr<MacWindowGrab>& grab = rig.grab;
};

// --- what lies under a finger ---

TEST_F(MacWindowGrabTest, RegionPerOutcomeAndTheRequestsItCost) {
    struct Row {
        const char* name;
        // Fills a fresh Rig for the row. Windows added later lie in front of earlier ones, which
        // is how a row covers our window with another app's.
        std::function<void(Rig&)> arrange;
        Point at;
        Kind expected;
        std::optional<int> requests;  // none: not counted
        std::string line;
    };
    // Spans x 200 to 800 and y 200 to 600. A point at y 220 is therefore in the title bar band,
    // and one at y 400 is well inside the content.
    const Rect notes{200, 200, 600, 400};
    const Row rows[] = {
        {"our own window on top", [&](Rig& r) { r.window(1, kMe, notes); }, {400, 400}, Kind::ownWindow, 0, ""},
        {"ours covered by another app's",
         [&](Rig& r) {
             r.window(1, kMe, notes);
             r.window(2, kNotes, {300, 300, 300, 200});
         },
         {400, 400},
         Kind::content,
         0,
         "⚡ 顶层覆盖快路：Notes 盖在 Corvix 窗口上方 ⇒ 滚上方窗口、不穿透下方传输窗"},
        {"a floating panel",
         [&](Rig& r) {
             r.window(2, kNotes, {300, 300, 200, 150}, 3);
         },
         {400, 400},
         Kind::content,
         0,
         "⚡ 浮动交互窗快路：聚焦搜索/控制中心浮窗 ⇒ 跳过 AX 直接响应"},
        {"plain content from the window list",
         [&](Rig& r) { r.window(2, kNotes, notes); },
         {500, 400},
         Kind::content,
         0,
         "⚡ 全应用正文零 AX 快路：窗口几何已确认，跳过起手 AX（标题栏 / 边缘 / 访达文件规则不变）"},
        {"untrusted",
         [&](Rig& r) {
             // The point lies in the title bar band, yet without trust the result is unknown and
             // not a single request is made.
             r.window(2, kNotes, notes);
             r.trusted = false;
         },
         {500, 220},
         Kind::unknown,
         0,
         ""},
        {"nothing there", [](Rig&) {}, {1300, 800}, Kind::desktop, std::nullopt, ""},
        {"nothing the hit test finds but a clickable window",
         [](Rig& r) {
             // No window is in the table here, but the applier reports a clickable one. That turns
             // the answer from desktop into unknown, so the point is not taken for empty space.
             r.applier->clickable = ClickableWindowHit{{1200, 700, 200, 150}, 77};
         },
         {1300, 800},
         Kind::unknown,
         std::nullopt,
         ""},
        {"a Finder row",
         [&](Rig& r) {
             // The row spans x 300 to 500 and y 300 to 320, so the finger at (310, 305) is on it.
             // Its Finder owner matters as much as its role: the same role in another app is not
             // file-like.
             r.window(3, kFinder, notes);
             r.ax.addChild({30, {300, 300, 200, 20}, kFinder, 3, "AXRow"});
         },
         {310, 305},
         Kind::fileIcon,
         std::nullopt,
         ""},
        {"the Dock",
         [](Rig& r) {
             r.window(4, kDock, {300, 820, 840, 80}, 20);
         },
         {700, 860},
         Kind::chrome,
         std::nullopt,
         ""},
        {"a frame that cannot be read",
         [&](Rig& r) {
             // At 20 points below the top the window list alone does not settle the matter. The
             // frame has to be read from the element, and when its position fails the answer is
             // unknown rather than a guessed title bar.
             r.window(2, kNotes, notes);
             r.table.scriptRead({2}, "AXPosition", platform::ax_error::cannotComplete);
         },
         {500, 220},
         Kind::unknown,
         std::nullopt,
         ""},
        {"a window in full screen",
         [](Rig& r) {
             // The point is 20 points below the top, which would be title bar in an ordinary
             // window. Full screen overrides the band.
             r.window(2, kNotes, {0, 0, 1440, 900}, 0, true);
         },
         {700, 20},
         Kind::content,
         std::nullopt,
         ""},
        // Too small for the fast paths, so the band test itself decides.
        {"44 pt below the top",
         [](Rig& r) {
             // The top is at 200, so y 244 is exactly 44 points down and still title bar: the
             // limit is inclusive.
             r.window(5, kNotes, {200, 200, 150, 100});
         },
         {275, 244},
         Kind::titleBar,
         std::nullopt,
         ""},
        {"44.5 pt below the top",
         [](Rig& r) {
             // Half a point further down, at 44.5, the same window already answers content.
             r.window(5, kNotes, {200, 200, 150, 100});
         },
         {275, 244.5},
         Kind::content,
         std::nullopt,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own desktop and grab, but clock, executor and log are shared. A line
        // expected once by one row must therefore not be written by another.
        Rig r{clock, executor, displays, keys};
        row.arrange(r);
        // Taken after arrange, so only the requests of the region call are counted.
        const int before = r.ax.requests();
        const auto region = r.grab->region(row.at);
        EXPECT_EQ(region.kind, row.expected);
        if (row.requests) EXPECT_EQ(r.ax.requests() - before, *row.requests);
        if (!row.line.empty()) EXPECT_EQ(lines(row.line), 1u) << dump();
        if (region.kind == Kind::titleBar) {
            // Window 5 belongs to the 44 point row, the only one that expects a title bar. The
            // region must carry the element and its frame, not just the kind.
            EXPECT_EQ(region.window, AccessibleElement{5});
            EXPECT_EQ(region.frame, (Rect{200, 200, 150, 100}));
        }
    }
}

TEST_F(MacWindowGrabTest, FastPathLinesComeAtMostOnceASecond) {
    window(2, kNotes, {200, 200, 600, 400});
    const std::string line = "⚡ 全应用正文零 AX 快路：窗口几何已确认，跳过起手 AX（标题栏 / 边缘 / 访达文件规则不变）";
    EXPECT_EQ(grab->region({500, 400}).kind, Kind::content);
    // At 0.5 s after the first line the repeat is held back; at 1.1 s it is due again. The answer
    // itself is content all three times, so only the logging is limited.
    clock.advance(0.5);
    EXPECT_EQ(grab->region({510, 400}).kind, Kind::content);
    EXPECT_EQ(lines(line), 1u);
    clock.advance(0.6);
    EXPECT_EQ(grab->region({520, 400}).kind, Kind::content);
    EXPECT_EQ(lines(line), 2u);
}

TEST_F(MacWindowGrabTest, TheProbeNoteDescribesTheChainUnderTheFinger) {
    window(3, kFinder, {200, 200, 600, 400});
    // The scroll area hangs below the window and the text below the scroll area. The note names
    // the chain from the finger upwards and ends at the first element that can scroll.
    ax.addChild({31, {200, 250, 600, 350}, kFinder, 3, "AXScrollArea"});
    ax.addChild({30, {300, 300, 200, 20}, kFinder, 31, "AXStaticText"});
    // Content of the Finder: past the fast paths to the hit test.
    EXPECT_EQ(grab->region({310, 305}).kind, Kind::content);
    // Takes no point: it describes what the preceding region call found, so the two belong
    // together in this order.
    grab->logProbeNoteAsync();
    EXPECT_EQ(lines("   ↳ 手指下：AXStaticText<AXScrollArea ⊕可滚"), 1u) << dump();

    clock.advance(1);
    // This button hangs directly below the window. With no scroll area on the way, the note runs
    // up to the application and says that nothing here can scroll.
    ax.addChild({32, {600, 300, 100, 20}, kFinder, 3, "AXButton"});
    EXPECT_EQ(grab->region({610, 305}).kind, Kind::content);
    grab->logProbeNoteAsync();
    EXPECT_EQ(lines("   ↳ 手指下：AXButton<AXWindow<AXApplication ⊖无可滚区域"
                    "（这里本来就没有可滚视图，滚轮发得再多也不会动）"),
              1u)
        << dump();
}

// --- hot zones and lookups ---

TEST_F(MacWindowGrabTest, HotZoneSizesAreClampedAndTheHandlesFollowThem) {
    // The first value is the corner size and the second the edge size. 0 is raised to 8 and 200
    // lowered to 80; the log line shows the clamped sizes along with the requested ones.
    grab->applyHotZoneConfig(0, 200);
    EXPECT_EQ(grab->hotZone(), (MacWindowGrab::HotZoneConfig{8, 80}));
    EXPECT_EQ(lines("📐 热区几何更新：角 8pt / 边 80pt（iPad 设置页下发 0/200）"), 1u) << dump();
    // These are the default sizes again, and the rows below are measured against them.
    grab->applyHotZoneConfig(30, 22);
    EXPECT_EQ(grab->hotZone(), MacWindowGrab::HotZoneConfig{});

    // Edges at x 200 and 600, y 200 and 500.
    const Rect r{200, 200, 400, 300};
    struct Row {
        const char* name;
        Point at;
        std::optional<Handle> expected;
    };
    // An edge reaches 22 points to either side: 20 below the bottom hits, 25 does not. A corner
    // reaches 30, so (175, 175), 25 points out on both axes, is still topLeft. The top edge on its
    // own has no handle, even directly on the line, because the title bar is there for moving.
    const Row rows[] = {
        {"20 pt left of the left edge", {180, 350}, Handle::left},
        {"20 pt above the top edge", {400, 180}, std::nullopt},
        {"on the top edge", {400, 200}, std::nullopt},
        {"25 pt from the left and the top", {175, 175}, Handle::topLeft},
        {"the top right corner", {620, 190}, Handle::topRight},
        {"the bottom left corner", {210, 510}, Handle::bottomLeft},
        {"the bottom right corner", {600, 500}, Handle::bottomRight},
        {"25 pt below the bottom edge", {400, 525}, std::nullopt},
        {"20 pt below the bottom edge", {400, 520}, Handle::bottom},
        {"inside the right edge", {590, 350}, Handle::right},
        {"the middle", {400, 350}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(grab->hotZoneHandle(row.at, r), row.expected) << row.name;
}

TEST_F(MacWindowGrabTest, OurOwnWindowAndAnInteriorPointCostNoRequest) {
    window(1, kMe, {100, 100, 300, 300});
    window(2, kNotes, {600, 200, 400, 300});
    // Both windows are in place before the count is taken, so the four answers below have to come
    // without asking accessibility anything.
    const int before = ax.requests();
    EXPECT_FALSE(grab->element({200, 200}));
    EXPECT_TRUE(grab->isOwnWindow({200, 200}));
    // The point is 200 points from the left and right edges and 150 from the top and bottom, far
    // outside the hot zones.
    EXPECT_FALSE(grab->beginResizeIfOnEdge({800, 350}, std::nullopt));
    EXPECT_EQ(ax.requests(), before);
    EXPECT_EQ(grab->mode(), Mode::none);
}

TEST_F(MacWindowGrabTest, CoveredOwnWindowIsOwnButNotTopmost) {
    window(1, kMe, {100, 100, 300, 300});
    // Covers x and y from 150 to 250. At (200, 200) both windows lie under the point, at (350,
    // 350) only ours does. isOwnWindow accepts both points, while isTopmostOwnWindow rejects the
    // covered one.
    window(2, kNotes, {150, 150, 100, 100});
    EXPECT_TRUE(grab->isOwnWindow({200, 200}));
    EXPECT_EQ(grab->zOrderHit({200, 200}).kind, OwnWindowZOrderPolicy::Result::Kind::coveredOwn);
    EXPECT_FALSE(grab->isTopmostOwnWindow({200, 200}));
    EXPECT_TRUE(grab->isTopmostOwnWindow({350, 350}));
    // The covering window is on layer 0, an ordinary window, so it does not count as floating.
    EXPECT_FALSE(grab->isFloatingInteractiveWindow({200, 200}));
}

TEST_F(MacWindowGrabTest, WindowLookupsOnTheAccessibilitySide) {
    window(2, kNotes, {200, 200, 400, 300});
    window(6, kNotes, {250, 250, 400, 300});
    // Equal overlaps: the earlier window in the app's order wins; none overlapping: the focused.
    EXPECT_EQ(grab->axWindow({250, 250, 350, 250}, kNotes), AccessibleElement{6});
    // Window 2 is not first in the order, so getting it below proves that the focused window was
    // asked for.
    table.setFocused(kNotes, 2);
    EXPECT_EQ(grab->axWindow({1000, 700, 50, 50}, kNotes), AccessibleElement{2});

    // Deeper than seven levels below its window, without a window attribute: none.
    uint64_t parent = 2;
    // 40 hangs below the window and each later element below the one before it. That puts 46 seven
    // levels down, the last depth still resolved, and 47 at eight.
    for (uint64_t id = 40; id < 48; ++id) {
        ax.addChild({id, {0, 0, 0, 0}, kNotes, parent, "AXGroup"});
        parent = id;
    }
    EXPECT_EQ(grab->windowElement({46}), AccessibleElement{2});
    EXPECT_FALSE(grab->windowElement({47}));

    // "AXFullScreen" read as false is final, however large the window.
    window(7, kNotes, {0, 0, 1440, 900});
    EXPECT_FALSE(grab->isFullScreen({7}, {0, 0, 1440, 900}));
    // Once the attribute cannot be read at all, size decides. The full 1440 by 900 counts as full
    // screen, while a width of 1437, three points short, does not.
    table.scriptRead({7}, "AXFullScreen", platform::ax_error::attributeUnsupported);
    EXPECT_TRUE(grab->isFullScreen({7}, {0, 0, 1440, 900}));
    EXPECT_FALSE(grab->isFullScreen({7}, {0, 0, 1437, 900}));
}

TEST_F(MacWindowGrabTest, SystemChromeIsTheDockOrAMenuBarShapedSystemWindow) {
    window(4, kDock, {300, 820, 840, 80}, 20);
    window(8, kNotes, {0, 0, 1440, 24});
    window(9, kNotes, {0, 0, 1440, 70});
    // The Dock qualifies through its owner, whatever the shape of its window.
    EXPECT_TRUE(grab->isSystemChrome({4}));
    EXPECT_FALSE(grab->isSystemChrome({8}));
    // A scripted read with error 0 supplies the value itself. Both windows become system dialogs,
    // but only the one 24 points high passes; 70 is too tall for a menu bar. Before this, window 8
    // had the right shape and was still refused, so both conditions are needed.
    table.scriptRead({8}, "AXSubrole", 0, AttributeValue{std::string("AXSystemDialog")});
    table.scriptRead({9}, "AXSubrole", 0, AttributeValue{std::string("AXSystemDialog")});
    EXPECT_TRUE(grab->isSystemChrome({8}));
    EXPECT_FALSE(grab->isSystemChrome({9}));

    // Only the Finder's items are file-like.
    window(2, kNotes, {200, 200, 400, 300});
    // The same role that makes a Finder element a file icon.
    ax.addChild({30, {300, 300, 200, 20}, kNotes, 2, "AXRow"});
    EXPECT_FALSE(grab->isFileLike({30}));
}

// --- the grab ---

TEST_F(MacWindowGrabTest, ATitleBarGrabMovesTheWindowAndStopsBelowTheMenuBar) {
    window(2, kNotes, {200, 200, 600, 400});
    // 20 points below the top edge, so this starts a move. The finger's distance from the window's
    // origin is kept from here on.
    grab->begin({500, 220}, std::nullopt);
    ASSERT_EQ(grab->mode(), Mode::move) << dump();
    EXPECT_TRUE(grab->absorbsPointer());
    EXPECT_EQ(lines("🖐 抓取：标题栏（(500, 220)）⇒ 移动窗口（窗口 600×400 @ (200, 200)）"), 1u)
        << dump();

    // A shift of 0.2 points must not cost a position write.
    grab->update({500.2, 220});
    executor.runUntilIdle();
    EXPECT_TRUE(ax.writesOf("AXPosition").empty());

    // The finger went 50 right and 200 up, which would put the origin at (250, 0). The top is held
    // at 24, the lower edge of the menu bar, and x follows freely.
    grab->update({550, 20});  // the top would rise above the menu bar
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(2), (Rect{250, 24, 600, 400}));

    // With the menu bar hidden the limit drops to 0. The finger is now 210 points above its start,
    // so the origin would be at y -10 and is held at 0.
    applier->menuBarHidden = true;
    grab->update({560, 10});
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(2), (Rect{260, 0, 600, 400}));
    // A move writes positions alone, even when the top was held back.
    EXPECT_TRUE(ax.writesOf("AXSize").empty());
    grab->end();
    EXPECT_EQ(grab->mode(), Mode::none);
    EXPECT_FALSE(grab->absorbsPointer());
}

TEST_F(MacWindowGrabTest, JudgedOnTheTitleBarAnchoredAtTheContentPoint) {
    window(2, kNotes, {200, 200, 600, 400});
    // The second point decides what is grabbed, and the first is where the finger is now. Measured
    // from the first, the next update moves the window by 10 and 10; measured from the title bar
    // point it would have jumped down by 190.
    grab->begin({500, 400}, Point{500, 220});
    ASSERT_EQ(grab->mode(), Mode::move);
    grab->update({510, 410});
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(2), (Rect{210, 210, 600, 400}));
}

TEST_F(MacWindowGrabTest, ContentHandsTheAppAHeldButtonThatTheEndLifts) {
    window(2, kNotes, {200, 200, 600, 400});
    grab->begin({500, 400}, std::nullopt);
    EXPECT_EQ(grab->mode(), Mode::fileDrag);
    // In this mode the app needs the pointer for its own drag, so the grab does not absorb it.
    EXPECT_FALSE(grab->absorbsPointer());
    // One entry per change, as button and down. Button 0 is the left one, pressed by begin and
    // released only by end.
    EXPECT_EQ(applier->pressed(), (std::vector<std::pair<uint8_t, bool>>{{0, true}}));
    EXPECT_EQ(
        lines(
            "🖐 抓取：AXWindow 在窗口内容区 ⇒ 按下左键交给 App（原生拖放 / 拖选 / 拉框；**不动窗口**，"
            "用户 2026-11-03 第 4 条）"),
        1u)
        << dump();
    grab->update({600, 500});
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(2), (Rect{200, 200, 600, 400}));  // never moved
    grab->end();
    EXPECT_EQ(applier->pressed(), (std::vector<std::pair<uint8_t, bool>>{{0, true}, {0, false}}));
    EXPECT_EQ(lines("🖐 抓取：文件拖拽结束（左键抬起）"), 1u);

    // A Finder item: the same held button, without a window.
    window(3, kFinder, {900, 100, 400, 300});
    // The element has no role, which is why the line below calls it unknown. Its file URL alone is
    // enough to treat it as a file.
    ax.addChild({30, {950, 200, 200, 20}, kFinder, 3, std::nullopt, std::nullopt, std::string("file:///a")});
    grab->begin({960, 205}, std::nullopt);
    EXPECT_EQ(grab->mode(), Mode::fileDrag);
    EXPECT_EQ(
        lines(
            "🖐 抓取：未知元素 看着是文件/列表项 ⇒ 原生拖拽（左键已按下，松手抬起）"),
        1u)
        << dump();
    grab->end();
    // Counts both drags of this test: two presses and two releases.
    EXPECT_EQ(applier->pressed().size(), 4u);
}

TEST_F(MacWindowGrabTest, ResizesFromTheHandlesKeepTheOppositeEdges) {
    struct Row {
        const char* name;
        Rect window;
        Point start;
        Point to;
        // Selects the start: true goes through the locked hot zone, false through the edge test.
        bool locked;
        Handle handle;
        Rect expected;
        bool writesPosition;
    };
    // Left +100 would leave a width of 200, but 240 is the least, so x becomes 500 - 240 = 260 and
    // the right edge stays at 500. Right -100 stops at 240 too, with x unchanged. The top left
    // drag goes 200 points up from y 100; the top is held at 24 and the height becomes 400 - 24 =
    // 376, which keeps the bottom at 400. Bottom right simply grows by 50 and 30.
    const Row rows[] = {
        {"left +100 on 300",
         {200, 200, 300, 300},
         {195, 350},
         {295, 350},
         false,
         Handle::left,
         {260, 200, 240, 300},
         true},
        {"right -100 on 300",
         {200, 200, 300, 300},
         {505, 350},
         {405, 350},
         false,
         Handle::right,
         {200, 200, 240, 300},
         false},
        {"top left past the menu bar",
         {200, 100, 300, 300},
         {205, 105},
         {205, -95},
         true,
         Handle::topLeft,
         {200, 24, 300, 376},
         true},
        {"bottom right grows",
         {200, 200, 300, 300},
         {495, 495},
         {545, 525},
         false,
         Handle::bottomRight,
         {200, 200, 350, 330},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        table.removeWindow(2);
        window(2, kNotes, r.window);
        // The record of writes grows across the rows, so each row compares with its own starting
        // count.
        const size_t positions = ax.writesOf("AXPosition").size();
        if (r.locked) {
            ASSERT_TRUE(grab->beginHotZoneResize(r.start)) << dump();
        } else {
            ASSERT_TRUE(grab->beginResizeIfOnEdge(r.start, std::nullopt)) << dump();
        }
        EXPECT_EQ(grab->resizeHandle(), r.handle);
        grab->update(r.to);
        executor.runUntilIdle();
        EXPECT_EQ(frameOf(2), r.expected);
        // A position is written just when the left or top edge moves. Pulling the right or bottom
        // edge leaves the origin alone.
        EXPECT_EQ(ax.writesOf("AXPosition").size() > positions, r.writesPosition);
        grab->end();
    }
}

TEST_F(MacWindowGrabTest, ALockedHotZoneHasMovedOnlyFromSixPoints) {
    window(2, kNotes, {200, 200, 300, 300});
    ASSERT_TRUE(grab->beginHotZoneResize({495, 495}));
    EXPECT_TRUE(grab->hotZoneActive());
    EXPECT_EQ(lines("📱 触屏热区：bottomRight ⇒ 锁定缩放会话（角 30pt / 边 22pt，窗口 300×300 @ (200, 200)）"), 1u)
        << dump();
    // The finger started at x 495: 500.9 is 5.9 points away and not enough, 501 is exactly 6 and
    // counts.
    grab->update({500.9, 495});
    EXPECT_FALSE(grab->hotZoneMoved());
    grab->update({501, 495});
    EXPECT_TRUE(grab->hotZoneMoved());
    // Back at the start point, but the mark stays set until the grab ends. A drag that returns is
    // thus still told apart from a tap.
    grab->update({495, 495});
    EXPECT_TRUE(grab->hotZoneMoved());
    grab->end();
    EXPECT_FALSE(grab->hotZoneActive());
    EXPECT_FALSE(grab->hotZoneMoved());
}

TEST_F(MacWindowGrabTest, AWindowThatCannotBeResizedIsRefusedAndAnUnknownOneResized) {
    window(2, kNotes, {200, 200, 300, 300});
    // Three answers are possible: true, false and none. Only a definite false refuses the resize.
    ax.setSettable(2, false);
    EXPECT_FALSE(grab->beginResizeIfOnEdge({195, 350}, std::nullopt));
    EXPECT_EQ(lines("📱 触屏：窗口边缘（left）⇒ 该窗口尺寸不可写（固定尺寸面板 300×300）⇒ 当普通点击处理"), 1u)
        << dump();
    EXPECT_FALSE(grab->beginHotZoneResize({195, 350}));
    EXPECT_EQ(lines("📱 触屏热区：left ⇒ 该窗口尺寸不可写（固定尺寸面板 300×300）⇒ 不锁缩放会话"), 1u) << dump();
    // From the start point: refused without a line.
    executor.runUntilIdle();
    // Drained first, so that lines still queued from the calls above are not taken for new ones.
    const size_t before = log.lines().size();
    // The finger is already inside the window, and only the start point touches the left edge.
    EXPECT_FALSE(grab->beginResizeIfOnEdge({350, 350}, Point{195, 350}));
    executor.runUntilIdle();
    EXPECT_EQ(log.lines().size(), before) << dump();
    EXPECT_EQ(grab->mode(), Mode::none);

    // An unanswered question is taken as resizable, since a refusal here would block windows that
    // may well accept a new size.
    ax.setSettable(2, std::nullopt);  // the question itself fails
    EXPECT_TRUE(grab->beginResizeIfOnEdge({350, 350}, Point{195, 350}));
    EXPECT_EQ(lines("📱 触屏：起手点命中窗口热区（left）⇒ 缩放（起手 (195, 350)，当前 (350, 350)；窗口 300×300）"), 1u)
        << dump();
    // 100 points right of the start at 195, so the width would be 200, is raised to 240, and x
    // becomes 260. Measured from the finger's 350 it would instead have widened the window to the
    // left.
    grab->update({295, 350});  // anchored at the start point
    executor.runUntilIdle();
    EXPECT_EQ(frameOf(2), (Rect{260, 200, 240, 300}));
}

TEST_F(MacWindowGrabTest, AFullScreenWindowIsRefusedByEveryStart) {
    window(2, kNotes, {0, 0, 1440, 900}, 0, true);
    // Five points from the left border: the hot zone is checked first and refuses with its own
    // line. The centre point below is past the hot zones and gets the other refusal.
    grab->begin({5, 450}, std::nullopt);
    EXPECT_EQ(
        lines(
            "🖐 抓取：热区命中的是整屏窗口（1440×900）⇒ 不抓（全屏没有可缩的边，也不许整屏被拖走）"),
        1u)
        << dump();
    grab->begin({720, 450}, std::nullopt);
    EXPECT_EQ(
        lines(
            "🖐 抓取：全屏窗口 ⇒ 不抓（没有标题栏，拖动只会把整屏拖歪；要缩放请先退出全屏）"),
        1u)
        << dump();
    EXPECT_FALSE(grab->beginResizeIfOnEdge({5, 450}, std::nullopt));
    EXPECT_EQ(lines("📱 触屏：窗口边缘（left）命中**全屏窗口**（1440×900）⇒ 不缩放、不许拖（全屏没有可拉的边，"
                    "改它只会让 AX 每帧失败、光标被吞——v3.108.229）"),
              1u)
        << dump();
    EXPECT_FALSE(grab->beginHotZoneResize({5, 450}));
    EXPECT_EQ(grab->mode(), Mode::none);
    // Refusing must also leave the mouse alone: full screen content gets no held button either.
    EXPECT_TRUE(applier->pressed().empty());
}

TEST_F(MacWindowGrabTest, OnlyTrustAndForeignWindowsStartAGrab) {
    window(1, kMe, {100, 100, 300, 300});
    grab->begin({200, 200}, std::nullopt);
    EXPECT_EQ(lines("🖐 抓取：这一点是 Corvix 自己的窗口 ⇒ 不抓（轻点照常）"), 1u) << dump();
    grab->begin({1000, 800}, std::nullopt);
    EXPECT_EQ(lines("🖐 抓取：这一点上没有可取的元素（(1000, 800)）⇒ 不抓"), 1u) << dump();
    // The same empty point as before now reports the missing trust, not the missing element, so
    // trust is checked first.
    trusted = false;
    grab->begin({1000, 800}, std::nullopt);
    EXPECT_EQ(
        lines(
            "🖐 抓取：没有辅助功能授权 ⇒ 不做窗口/文件抓取（系统设置 → 隐私与安全性 → 辅助功能 里勾上 Corvix）"),
        1u);
    EXPECT_FALSE(grab->beginHotZoneResize({95, 200}));
    EXPECT_EQ(grab->mode(), Mode::none);
}

TEST_F(MacWindowGrabTest, HousekeepingEndsAGrabSilentForMoreThanFiveSeconds) {
    window(2, kNotes, {200, 200, 600, 400});
    grab->begin({500, 400}, std::nullopt);
    ASSERT_EQ(grab->mode(), Mode::fileDrag);
    // Exactly five seconds of silence are still allowed; the grab ends at 5.1.
    clock.advance(5.0);
    grab->housekeeping();
    EXPECT_EQ(grab->mode(), Mode::fileDrag);
    clock.advance(0.1);
    grab->housekeeping();
    EXPECT_EQ(grab->mode(), Mode::none);
    // The forced end lifts the button as well. Otherwise the app would go on seeing a drag after
    // the grab had forgotten it.
    EXPECT_EQ(applier->pressed(), (std::vector<std::pair<uint8_t, bool>>{{0, true}, {0, false}}));
    EXPECT_EQ(
        lines(
            "🖐 抓取：窗口会话静默 5 秒 ⇒ 强制收尾（否则状态会一直卡着，只能重启软件）"),
        1u)
        << dump();
}

// --- coalesced writes ---

TEST_F(MacWindowGrabTest, TenFramesDuringABlockedWriteBecomeOneSizeAndOnePosition) {
    window(2, kNotes, {200, 200, 600, 400});
    // Holds the first write in place, so that the frames below arrive while it is still under way.
    ax.blockNextWrite();
    grab->apply({2}, Point{10, 10}, Size{300, 300});
    // The drain runs on its own thread because it stops inside the blocked write, while this
    // thread has to keep calling apply.
    std::thread drain([&] { executor.runUntilIdle(); });
    // Without this wait the frames could overtake the first write and be merged with it, which
    // would leave one write per attribute instead of two.
    ASSERT_TRUE(ax.waitUntilBlocked());
    // Each frame replaces the parked one. The last has i = 10, which gives the position (20, 20)
    // and the size 310 by 400.
    for (int i = 1; i <= 10; ++i) grab->apply({2}, Point{10.0 + i, 20}, Size{300.0 + i, 400});
    ax.releaseWrites();
    drain.join();
    executor.runUntilIdle();
    const auto sizes = ax.writesOf("AXSize");
    const auto positions = ax.writesOf("AXPosition");
    // One write is the blocked one, the second carries the last frame; the nine frames between
    // were dropped.
    ASSERT_EQ(sizes.size(), 2u);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(valueOf<Size>(sizes[1]), (Size{310, 400}));
    EXPECT_EQ(valueOf<Point>(positions[1]), (Point{20, 20}));
    // Size before position within one pass.
    const auto all = ax.writes();
    // Entries 0 and 1 belong to the first pass, 2 and 3 to the merged one.
    EXPECT_EQ(all[2].attribute, "AXSize");
    EXPECT_EQ(all[3].attribute, "AXPosition");
    EXPECT_EQ(frameOf(2), (Rect{20, 20, 310, 400}));
}

TEST_F(MacWindowGrabTest, APositionAloneKeepsTheParkedSizeAndValuesAreRoundedAwayFromZero) {
    window(2, kNotes, {200, 200, 600, 400});
    grab->apply({2}, Point{1, 1}, Size{200.5, 199.4});
    // Replaces the parked position (1, 1), which is never written. The missing size means
    // unchanged, so the parked 200.5 by 199.4 stays.
    grab->apply({2}, Point{-0.5, 30.5}, std::nullopt);
    executor.runUntilIdle();
    const auto sizes = ax.writesOf("AXSize");
    const auto positions = ax.writesOf("AXPosition");
    ASSERT_EQ(sizes.size(), 1u);
    ASSERT_EQ(positions.size(), 1u);
    // 200.5 becomes 201 and 199.4 becomes 199. Halves go away from zero, so -0.5 ends up at -1 and
    // 30.5 at 31.
    EXPECT_EQ(valueOf<Size>(sizes[0]), (Size{201, 199}));
    EXPECT_EQ(valueOf<Point>(positions[0]), (Point{-1, 31}));
}

TEST_F(MacWindowGrabTest, FailedWritesAreLoggedOncePerCodeAndThreeInARowAbort) {
    struct Row {
        const char* name;
        // One result per position write, in this order.
        std::vector<int> errors;
        std::vector<std::string> lines;
        bool abortLine;
    };
    // A repeated code is reported only the first time, so the first row expects a single line for
    // three failures. The abort itself happens in both rows; only the second, whose third failure
    // brings a code not yet reported, also expects the abort's own line.
    const Row rows[] = {
        {"one code three times",
         {-25204, -25204, -25204},
         {"🖐 抓取：改窗口位置失败 —— 窗口此刻不接受修改"},
         false},
        {"three codes",
         {-25202, -25205, -25211},
         {"🖐 抓取：改窗口位置失败 —— 窗口此刻不接受修改",
          "🖐 抓取：改窗口位置失败 —— 该 App 不支持改窗口位置（全屏 / 自定义窗口常见）",
          "🖐 抓取：改窗口位置失败 —— 辅助功能授权被关掉了"},
         true},
    };
    const std::string abortLine =
        "🖐 抓取：AX 连续 3 次改不动窗口位置 ⇒ 本次窗口操作作废（光标马上交回手指）";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        window(2, kNotes, {200, 200, 600, 400});
        grab->begin({500, 220}, std::nullopt);
        ASSERT_EQ(grab->mode(), Mode::move);
        executor.runUntilIdle();
        // Removes the line written by begin, because the comparison below starts at the first
        // entry of the log.
        log.clear();
        ax.failWrites("AXPosition", r.errors);
        for (int i = 1; i <= 3; ++i) {
            // The pointer stays absorbed up to the third failure, which hands it back to the
            // finger.
            EXPECT_TRUE(grab->absorbsPointer());
            grab->update({500.0 + 10 * i, 220});
            // Draining after every update keeps each one a write of its own. Left queued, the
            // three would merge into a single write and a single failure.
            executor.runUntilIdle();
        }
        EXPECT_TRUE(grab->abortRequested());
        EXPECT_FALSE(grab->absorbsPointer());
        const auto& got = log.lines();
        // Compares just the leading lines, since the abort line may follow. The smaller of the two
        // lengths keeps a log that is too short from being read past its end; it then simply fails
        // to match.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), r.lines.size())), r.lines);
        EXPECT_EQ(log.count(abortLine), r.abortLine ? 1u : 0u);

        // Nothing is written after the abort; the next update gives up and ends the grab.
        const size_t written = ax.writes().size();
        grab->apply({2}, Point{5, 5}, Size{300, 300});
        executor.runUntilIdle();
        EXPECT_EQ(ax.writes().size(), written);
        // The update that finds the abort ends the grab and clears the request, so the next window
        // operation starts clean. The apply after it writes again, adding exactly one position.
        grab->update({600, 220});
        EXPECT_EQ(grab->mode(), Mode::none);
        EXPECT_EQ(
            lines(
                "🖐 抓取：AX 连续失败 ⇒ 放弃本次窗口操作（光标交回手指、状态清零，不用重启软件）"),
            1u);
        EXPECT_FALSE(grab->abortRequested());
        grab->apply({2}, Point{5, 5}, std::nullopt);
        executor.runUntilIdle();
        EXPECT_EQ(ax.writes().size(), written + 1);
        table.removeWindow(2);
    }
}

TEST_F(MacWindowGrabTest, OnlyTheSameAttributeCountsTowardsTheAbort) {
    window(2, kNotes, {200, 200, 600, 400});
    // After two passes position has failed twice and size once. That is three failures in all, but
    // no attribute has three in a row.
    ax.failWrites("AXPosition", {-25204, -25204});
    ax.failWrites("AXSize", {-25204});
    grab->apply({2}, Point{1, 1}, Size{300, 300});
    executor.runUntilIdle();
    grab->apply({2}, Point{2, 2}, Size{310, 300});
    executor.runUntilIdle();
    EXPECT_FALSE(grab->abortRequested());
    // Size succeeded in the second pass, so these two failures count from one again. Without that
    // restart they would bring size to three and request an abort.
    ax.failWrites("AXSize", {-25204, -25204});
    grab->apply({2}, Point{3, 3}, Size{320, 300});
    executor.runUntilIdle();
    grab->apply({2}, Point{4, 4}, Size{330, 300});
    executor.runUntilIdle();
    EXPECT_FALSE(grab->abortRequested());  // the size's count started again after its success
}

TEST_F(MacWindowGrabTest, EnhancedUserInterfaceIsOffForTheGrabAndOnAfterItsLastWrite) {
    window(2, kNotes, {200, 200, 600, 400});
    ax.setEnhancedUI(kNotes, true);
    grab->begin({500, 220}, std::nullopt);
    grab->update({520, 230});
    // Begin, update and end all run before the executor is drained, so the restore is queued while
    // the move is still waiting. It must not overtake that last position write.
    grab->end();
    executor.runUntilIdle();
    // Notes every write by attribute, with the on or off state added for the flag, so that one
    // comparison covers both the order and the values.
    std::vector<std::string> order;
    for (const auto& w : ax.writes()) {
        order.push_back(w.attribute +
                        (w.attribute == "AXEnhancedUserInterface" ? (std::get<bool>(w.value) ? "=on" : "=off") : ""));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"AXEnhancedUserInterface=off", "AXPosition", "AXEnhancedUserInterface=on"}));
    EXPECT_EQ(ax.enhancedUI(kNotes), true);

    // Off already: left alone, and nothing to restore.
    ax.setEnhancedUI(kNotes, false);
    // The grab switches the flag back on only if it switched it off itself. Counting writes proves
    // that it also did not write a needless off.
    const size_t before = ax.writesOf("AXEnhancedUserInterface").size();
    grab->begin({500, 230}, std::nullopt);
    grab->end();
    executor.runUntilIdle();
    EXPECT_EQ(ax.writesOf("AXEnhancedUserInterface").size(), before);

    // Our own windows are never touched.
    window(1, kMe, {900, 100, 300, 300});
    ax.setEnhancedUI(kMe, true);
    // Called directly, since begin refuses our own windows before it would get here.
    grab->suppressEnhancedUI({1});
    executor.runUntilIdle();
    EXPECT_EQ(ax.writesOf("AXEnhancedUserInterface").size(), before);
}

// --- the menu bar ---

class MenuBarPressTest : public MacWindowGrabTest {
protected:
    void SetUp() override {
        // The menu bar's window belongs to the window server, whereas the titles in it belong to
        // the app they come from.
        table.addApp(app(1, "com.apple.WindowServer", "Window Server"));
        window(10, 1, {0, 0, 1440, 24}, 24);  // the menu bar
        // The title 文件 of Notes, the frontmost app, at x 100 to 160. It hangs below the bar's
        // window but carries the process of Notes.
        ax.addChild(
            {50, {100, 0, 60, 24}, kNotes, 10, "AXMenuBarItem", std::nullopt, std::nullopt, std::string("文件")});
    }
};

TEST_F(MenuBarPressTest, StatusItemsAndTheRightEndDecideWithoutARequest) {
    // Both status items are on layer 25, one above the bar's 24. The owner decides: ours opens our
    // panel, another app's gets an ordinary click.
    window(11, kMe, {1000, 0, 30, 24}, 25);
    window(12, kNotes, {900, 0, 30, 24}, 25);
    const int before = ax.requests();
    EXPECT_EQ(grab->pressMenuBarItem({1010, 10}), Press::ownStatusItem);
    EXPECT_EQ(grab->pressMenuBarItem({910, 10}), Press::passThrough);
    // No status item window lies at x 1300. The right end of the bar is passed through by its
    // position alone.
    EXPECT_EQ(grab->pressMenuBarItem({1300, 10}), Press::passThrough);
    EXPECT_EQ(ax.requests(), before);
    EXPECT_EQ(lines("🖱 菜单栏：落点是**我们自己的状态项**（零 AX 命中）⇒ 直接开面板"), 1u)
        << dump();
    EXPECT_EQ(lines("🖱 菜单栏：状态栏图标层（layer 25）⇒ 零 AX 直通合成点击（v3.108.351）"),
              1u);
    EXPECT_EQ(
        lines(
            "🖱 菜单栏：右侧系统状态区（控制中心/声音/时钟）⇒ 零 AX 直通合成点击（v3.108.350）"),
        1u);
}

TEST_F(MenuBarPressTest, TheSameTitleWithinOneAndAHalfSecondsClosesItsMenu) {
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::menuTitle);
    EXPECT_EQ(ax.actions(), (std::vector<std::string>{"AXPress"}));
    EXPECT_EQ(
        lines(
            "🖱 菜单栏：AX 展开「文件」（x 100–160pt） —— 系统自己开的菜单，不走合成点击"),
        1u)
        << dump();
    // One second is within the limit of 1.5. Instead of a second AXPress, key 53 goes down and up
    // to Notes itself, so the number of actions stays at 1.
    clock.advance(1);
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::menuTitle);
    EXPECT_EQ(ax.actions().size(), 1u);
    const auto posted = keys.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].stroke, (platform::KeyStroke{53, true, 0, platform::EventSourceKind::hidSystemState}));
    EXPECT_EQ(posted[1].stroke, (platform::KeyStroke{53, false, 0, platform::EventSourceKind::hidSystemState}));
    EXPECT_EQ(posted[0].pid, kNotes);
    EXPECT_EQ(posted[1].pid, kNotes);
    EXPECT_EQ(lines("🖱 菜单栏：再按「文件」⇒ 收起菜单（AX 路径）"), 1u);

    // Two seconds apart: two presses.
    clock.advance(5);
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::menuTitle);
    // Beyond 1.5 seconds the menu is no longer assumed to be open, so the title is pressed again:
    // actions reach 3 and no further keys are posted.
    clock.advance(2);
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::menuTitle);
    EXPECT_EQ(ax.actions().size(), 3u);
    EXPECT_EQ(keys.posted().size(), 2u);

    // The hit test and the item's reads ran on their short time-outs.
    const auto timeouts = ax.timeouts();
    // Pairs of element and seconds. The hit test asks the system-wide element with 0.06, the
    // item's own reads use 0.08, so an app that hangs cannot hold up the click for long.
    EXPECT_NE(std::find(timeouts.begin(), timeouts.end(), std::make_pair(platform::SimWindowTable::kSystemWide, 0.06)),
              timeouts.end());
    EXPECT_NE(std::find(timeouts.begin(), timeouts.end(), std::make_pair(uint64_t{50}, 0.08)), timeouts.end());
}

TEST_F(MenuBarPressTest, ABackgroundAppsTitlePassesThroughAndOneReasonIsLoggedOnce) {
    // The title under the finger still belongs to Notes, which is now in the background. Pressing
    // it would act on an app other than the one whose menus are showing.
    table.setFrontmost(kFinder);
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::passThrough);
    // A different point with the same reason, so the line expected below still appears only once.
    EXPECT_EQ(grab->pressMenuBarItem({121, 10}), Press::passThrough);
    EXPECT_TRUE(ax.actions().empty());
    EXPECT_EQ(
        lines(
            "🖱 菜单栏：落点是「Notes」的状态项区域 ⇒ 交回合成点击（绝不按前台 App 的标题）"),
        1u)
        << dump();

    // Ourselves in front: whatever is hit passes through without a line.
    table.setFrontmost(kMe);
    executor.runUntilIdle();
    log.clear();
    EXPECT_EQ(grab->pressMenuBarItem({120, 10}), Press::passThrough);
    executor.runUntilIdle();
    EXPECT_TRUE(log.lines().empty()) << dump();

    // A press that fails falls back to a click.
    table.setFrontmost(kNotes);
    // The last value is the result of AXPress on this item: it can be found and read, but the
    // press fails.
    ax.addChild({51,
                 {200, 0, 60, 24},
                 kNotes,
                 10,
                 "AXMenuBarItem",
                 std::nullopt,
                 std::nullopt,
                 std::string("编辑"),
                 platform::ax_error::cannotComplete});
    EXPECT_EQ(grab->pressMenuBarItem({210, 10}), Press::passThrough);
    EXPECT_EQ(lines("🖱 菜单栏：AXPress「编辑」失败（AXError=-25204）⇒ 回退合成点击"), 1u)
        << dump();
}

TEST_F(MenuBarPressTest, TheMenuBarUnderAPoint) {
    window(12, kNotes, {900, 0, 30, 24}, 25);
    EXPECT_TRUE(grab->isSystemMenuBar({910, 10}));  // a status item over the bar is passed over
    EXPECT_TRUE(grab->isSystemMenuBar({120, 10}));
    // Covers the top left down to y 300 and lies in front of the bar, so the title's point no
    // longer belongs to the menu bar.
    window(2, kNotes, {0, 0, 400, 300});
    EXPECT_FALSE(grab->isSystemMenuBar({120, 10}));  // an ordinary window comes first

    // Status item 12 lies over this point, but the search goes on to the bar itself, window 10 on
    // layer 24. Where there is no bar, the layer is -1 and the text says that no window number is
    // known.
    const auto bar = grab->menuBarWindow({910, 10});
    EXPECT_EQ(bar.number, 10);
    EXPECT_EQ(bar.layer, 24);
    EXPECT_EQ(bar.describe, "菜单栏·层24·1440×24");
    const auto none = grab->menuBarWindow({910, 500});
    EXPECT_EQ(none.layer, -1);
    EXPECT_EQ(none.describe, "菜单栏（无窗口号）");
}

TEST_F(MacWindowGrabTest, AControlCenterPopoverIsDraggedByItsSliders) {
    table.addApp(app(500, "com.apple.controlcenter", "控制中心"));
    window(13, 500, {1000, 30, 300, 400}, 101);
    EXPECT_TRUE(grab->isControlCenterPopover({1100, 100}));
    // The window is unchanged; the hidden menu bar alone turns the answer around.
    applier->menuBarHidden = true;  // then it is the ghost overlay
    EXPECT_FALSE(grab->isControlCenterPopover({1100, 100}));
    EXPECT_FALSE(grab->isControlCenterPopover({100, 600}));
}

// --- two threads ---

TEST_F(MacWindowGrabTest, TwoThreadsDrivingTheGrabAtOnce) {
    window(2, kNotes, {200, 200, 600, 400});
    window(6, kNotes, {900, 100, 400, 300});
    window(3, kFinder, {300, 650, 500, 200});
    ax.addChild({30, {320, 700, 200, 20}, kFinder, 3, "AXRow"});
    ax.setEnhancedUI(kNotes, true);
    // Holds both threads back until they exist, so that their loops really overlap.
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    const auto run = [&](int seed) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 10000; ++i) {
            const double d = (i % 13) * 1.5;
            // The seeds 0 and 3 put the threads on different starts for the same i: at i = 0 one
            // grabs the title bar while the other grabs the Finder row.
            switch ((i + seed) % 5) {
                case 0:
                    grab->begin({500, 220}, std::nullopt);
                    break;
                case 1:
                    grab->beginResizeIfOnEdge({195, 350}, std::nullopt);
                    break;
                case 2:
                    // Five points inside the bottom right corner of window 6 at its starting
                    // frame.
                    grab->beginHotZoneResize({1295, 395});
                    break;
                case 3:
                    grab->begin({330, 705}, std::nullopt);
                    break;
                default:
                    grab->begin({500, 400}, Point{500, 220});
                    break;
            }
            grab->update({500 + d, 230 + d});
            (void)grab->absorbsPointer();
            if (i % 7 == 0) grab->housekeeping();
            if (i % 11 == 0) (void)grab->region({400 + d, 300});
            grab->end();
        }
    };
    // Drains the executor throughout, so writes also run alongside begin, update and end on a
    // third thread.
    std::thread writer([&] {
        while (!done) {
            executor.runUntilIdle();
            std::this_thread::yield();
        }
    });
    std::thread a(run, 0);
    std::thread b(run, 3);
    go = true;
    a.join();
    b.join();
    // Set only after both loops have finished, so the writer keeps draining for as long as they
    // queue work.
    done = true;
    writer.join();
    grab->end();
    // Runs what is still queued, including the write that switches the enhanced interface back on,
    // which is checked last.
    executor.runUntilIdle();
    EXPECT_EQ(grab->mode(), Mode::none);
    EXPECT_FALSE(grab->hotZoneActive());
    // Every press of the left button was lifted again.
    int held = 0;
    // Adds one per press and takes one off per release. Anything above 0 would be a button left
    // down by one thread's begin crossing the other's end.
    for (const auto& [button, down] : applier->pressed()) held += down ? 1 : -1;
    EXPECT_EQ(held, 0);
    EXPECT_EQ(ax.enhancedUI(kNotes), true);
}

}  // namespace
