/*
 * Checks how touch samples become pointer moves, button presses, scrolls, window grabs and
 * multi-clicks. A gesture runs from begin through moves to end or cancel: begin asks the grab,
 * video and transfer fakes what lies under the finger and picks a mode, and the mode decides what
 * later moves do. Holds, hot-zone locks and multi-taps enter by calls of their own. The fakes
 * record what they are told to do and time is virtual, so a test advances the clock or the
 * executor and then reads the recordings and the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TouchFakes.h"
#include "input/pointer/MacTouchDrag.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

namespace {

using Mode = MacTouchDrag::Mode;
using Kind = MacWindowGrabSeam::Region::Kind;
using platform::Point;
using platform::Rect;
using namespace touch_fakes;

// The interpreter on a 1024 × 1024 display, its neighbours recording, time virtual.
struct Fixture {
    // The clock and the executor come first because later members refer to them, and drag comes
    // last so that its handle is released before anything it was given.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    platform::QueuePtr input = executor.makeSerialQueue("com.lumaro.test.touchinput");
    std::shared_ptr<Applier> applier = std::make_shared<Applier>();
    std::shared_ptr<Grab> grab = std::make_shared<Grab>();
    std::shared_ptr<Video> video = std::make_shared<Video>();
    std::shared_ptr<Transfer> transfer = std::make_shared<Transfer>();
    std::shared_ptr<Pointer> pointer = std::make_shared<Pointer>();
    std::shared_ptr<platform::RecordingPointerEventSink> sink = std::make_shared<platform::RecordingPointerEventSink>();
    std::shared_ptr<platform::SimWorkspace> workspace = std::make_shared<platform::SimWorkspace>();
    std::vector<double> sleeps;
    std::vector<bool> photoSteps;
    bool photosZoomed = false;
    std::shared_ptr<MacTouchDrag> drag;

    Fixture() {
        MacTouchDrag::Environment e;
        e.clock = &clock;
        e.executor = &executor;
        e.inputQueue = input;
        // The pause is recorded and moves the virtual clock instead of blocking, so a test can
        // check its length. This closure and the gesture ones capture this, so a fixture must stay
        // where it was built.
        e.sleep = [this](double s) {
            sleeps.push_back(s);
            clock.advance(s);
        };
        e.applier = applier;
        e.windowGrab = grab;
        e.videoFullScreen = video;
        e.transferWindow = transfer;
        e.pointer = pointer;
        e.axis = std::make_shared<MacSingleFingerAxis>(clock);
        e.clickSink = sink;
        e.workspace = workspace;
        // Differs from the pid 4242 that front() uses by default, so the frontmost application
        // isn't mistaken for the program itself.
        e.ownPid = 1;
        e.gestures.isPhotosZoomedIn = [this] { return photosZoomed; };
        // A fixed answer, so no result here depends on when a pinch took place.
        e.gestures.secondsSinceLastPinch = [] { return 5.0; };
        e.gestures.stepPhotosPhoto = [this](bool next) { photoSteps.push_back(next); };
        drag = MacTouchDrag::make(std::move(e));
    }

    // Dividing by 1024, a power of two, is exact in a float for whole and half points. That lets
    // tests sit right on limits such as 12 or 40 points without rounding errors.
    static float nx(double x) { return static_cast<float>(x / 1024); }
    static float ny(double y) { return static_cast<float>(y / 1024); }
    void begin(double x, double y) { drag->begin(nx(x), ny(y)); }
    // The event time comes from the clock while the frame length is passed separately, so a test
    // can send a longer frame without advancing time.
    void move(double x, double y, std::optional<double> dt = 0.008) {
        drag->move(nx(x), ny(y), clock.mediaTime(), dt, std::nullopt);
    }
    void front(const std::string& bundleID, const std::string& name, int pid = 4242) {
        // The application is listed before its pid is made frontmost, so the pid already has an
        // entry.
        workspace->setApplications({{pid, bundleID, name, true}});
        workspace->setFrontmost(pid);
    }
    // Drains the executor before reading, so lines still queued are in the log. A test that hasn't
    // run the executor calls this before it counts lines.
    const std::vector<std::string>& lines() {
        executor.runUntilIdle();
        return log.lines();
    }
};

// Each row gets a fixture of its own, and its setup changes just what that place needs. A press
// count of 1 means begin() itself already pressed the button; scrolls, window moves and resizes
// start without a press, and an icon waits for its hold.
TEST(MacTouchDragTest, BeginClassifiesThePlaceInOrder) {
    struct Row {
        const char* name;
        std::function<void(Fixture&)> setup;
        Point at;
        Mode mode;
        int presses;
        std::string line;  // empty: no classification line
    };
    const Row rows[] = {
        {"menu bar",
         [](Fixture& f) { f.grab->menuBar = [](Point p) { return p.y < 24; }; },
         {500, 10},
         Mode::inert,
         0,
         "📱 触屏：菜单栏 ⇒ 只允许轻点，不拖拽 / 不滚 / 不补按键（(500, 10)）"},
        {"control center",
         [](Fixture& f) { f.grab->controlCenter = [](Point) { return true; }; },
         {500, 400},
         Mode::pressDrag,
         1,
         "📱 触屏：控制中心/系统状态浮窗 ⇒ 零 AX 直接拖动滑块（(500, 400)）"},
        {"video band",
         [](Fixture& f) { f.video->active = true; },
         {500, 900},
         Mode::pressDrag,
         1,
         "📱 触屏：全屏控制条区（跳过 AX）⇒ 按住拖（(500, 900)）"},
        {"video picture",
         [](Fixture& f) { f.video->active = true; },
         {500, 400},
         Mode::scroll,
         0,
         "📱 触屏：全屏画面区（跳过 AX）⇒ 直接响应（(500, 400)）"},
        {"fast path",
         [](Fixture& f) {
             // The fractions show that the log cuts sizes rather than rounding them: 640.7 × 480.2
             // is written as 640×480. The content row does the same for positions, with 500.9
             // written as 500.
             f.grab->fastPath = Rect{100, 100, 640.7, 480.2};
         },
         {500, 400},
         Mode::scroll,
         0,
         "⚡ 全应用正文零 AX 快路：窗口几何命中（640×480），跳过起手 AX；标题栏 / 边缘缩放 / 访达拖文件规则不变（(500, 400)）"},
        {"edge", [](Fixture& f) { f.grab->edge = [](Point) { return true; }; }, {500, 400}, Mode::windowResize, 0, ""},
        {"content", [](Fixture&) {}, {500.9, 400.9}, Mode::scroll, 0, "📱 触屏：内容区 ⇒ 滚动（(500, 400)）"},
        {"file icon",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::fileIcon; }; },
         {500, 400},
         Mode::iconPending,
         0,
         "📱 触屏：文件图标 ⇒ 按住 320ms 后才可拖动"},
        {"desktop",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::desktop; }; },
         {500, 400},
         Mode::desktopSelect,
         1,
         "📱 触屏：桌面空白 ⇒ 拉框多选（(500, 400)）"},
        {"chrome",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::chrome; }; },
         {500, 400},
         Mode::inert,
         0,
         "📱 触屏：系统栏（菜单栏 / Dock）⇒ 不响应拖动"},
        {"own window",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::ownWindow; }; },
         {500, 400},
         Mode::scroll,
         0,
         "📱 触屏：Corvix 自己的窗口 ⇒ 滚动（(500, 400)）"},
        {"transfer window",
         [](Fixture& f) {
             // The region alone gives the plain own-window line of the row above. The transfer
             // flag leads to another line, though the mode is scroll in both.
             f.grab->regionAt = [](Point) { return Kind::ownWindow; };
             f.transfer->over = true;
         },
         {500, 400},
         Mode::scroll,
         0,
         "📱 触屏：跨设备传输窗 ⇒ 逐帧直滚（(500, 400)）"},
        {"title bar",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::titleBar; }; },
         {500, 400},
         Mode::windowMove,
         0,
         "📱 触屏：标题栏 ⇒ 拖动窗口（(500, 400)）"},
        {"title bar not held",
         [](Fixture& f) {
             // The region is a title bar but the grab can't take hold of the window, so begin()
             // falls back to scrolling instead of entering windowMove.
             f.grab->regionAt = [](Point) { return Kind::titleBar; };
             f.grab->holds = false;
         },
         {500, 400},
         Mode::scroll,
         0,
         "📱 触屏：标题栏但抓不住窗口 ⇒ 退回滚动"},
        {"unknown",
         [](Fixture& f) { f.grab->regionAt = [](Point) { return Kind::unknown; }; },
         {500, 400},
         Mode::scroll,
         0,
         ""},
    };
    for (const auto& row : rows) {
        Fixture f;
        row.setup(f);
        f.begin(row.at.x, row.at.y);
        EXPECT_EQ(f.drag->mode(), row.mode) << row.name;
        EXPECT_EQ(f.applier->presses(), row.presses) << row.name;
        // Called for rows without a line too, because it drains the executor: a line that is still
        // queued would otherwise go unnoticed and the check for zero lines would pass wrongly.
        const auto& lines = f.lines();
        if (row.line.empty()) {
            EXPECT_EQ(f.log.countStartingWith("📱 触屏：") + f.log.countStartingWith("⚡"), 0u)
                << row.name << f.log.dump();
        } else {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), row.line), 1) << row.name << "\n" << f.log.dump();
        }
        if (row.mode == Mode::scroll) EXPECT_TRUE(f.applier->gestureActive) << row.name;
    }
}

TEST(MacTouchDragTest, TheVideoBandPauseAndAFirstMoveThatBeginsTheGesture) {
    Fixture f;
    f.video->active = true;
    f.begin(500, 900);
    // The press in the control band takes a single pause of 20 ms, spent on the virtual clock.
    EXPECT_EQ(f.sleeps, (std::vector<double>{0.02}));
    f.drag->end();
    EXPECT_EQ(f.drag->mode(), Mode::idle);

    // A move without begin starts the gesture at that sample.
    Fixture g;
    g.move(300, 300);
    EXPECT_EQ(g.drag->mode(), Mode::scroll);
    EXPECT_EQ(g.applier->gestureOrigin, (Point{300, 300}));
}

TEST(MacTouchDragTest, NotANumberIsDroppedOnEntry) {
    Fixture f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One bad coordinate is enough to drop a call, so most of these pair it with a finite one. NaN
    // needs a check of its own, because ordered comparisons with it are false and a plain range
    // test may let it through. The move covers infinity as well.
    f.drag->begin(nan, 0.5f);
    f.drag->move(0.5f, std::numeric_limits<float>::infinity(), 1.0, 0.01, std::nullopt);
    f.drag->hold(nan, nan);
    f.drag->doubleClick(nan, 0.1f);
    f.drag->touchDown(nan, 0.1f);
    EXPECT_EQ(f.drag->mode(), Mode::idle);
    EXPECT_TRUE(f.applier->moves.empty());
    EXPECT_TRUE(f.applier->buttons.empty());
}

TEST(MacTouchDragTest, InertMovesOnlyInTheTopStrip) {
    Fixture f;
    f.grab->menuBar = [](Point p) { return p.y < 24; };
    f.begin(500, 10);
    const size_t before = f.applier->moves.size();
    // 0.04 is 40.96 points down and 0.05 is 51.2, so the strip ends between them. It reaches below
    // the 24-point menu bar that made this gesture inert. The two refused moves that follow share
    // one log line.
    f.drag->move(0.5f, 0.04f, 1.0, 0.01, std::nullopt);
    EXPECT_EQ(f.applier->moves.size(), before + 1);
    f.drag->move(0.5f, 0.05f, 1.0, 0.01, std::nullopt);
    f.drag->move(0.5f, 0.06f, 1.0, 0.01, std::nullopt);
    EXPECT_EQ(f.applier->moves.size(), before + 1);
    f.lines();
    EXPECT_EQ(f.log.countStartingWith("📱 触屏：这一段判定为「不响应」"), 1u) << "once a second";
}

TEST(MacTouchDragTest, AnIconMovedTwelvePointsStaysPendingAndTwelveAndAHalfScrolls) {
    Fixture f;
    f.grab->regionAt = [](Point) { return Kind::fileIcon; };
    f.begin(500, 400);
    f.move(512, 400);
    EXPECT_EQ(f.drag->mode(), Mode::iconPending);
    EXPECT_TRUE(f.pointer->scrolls.empty());
    // Stays inside the 320 ms hold, so the icon is still pending when the next move arrives.
    f.executor.advance(0.1);
    // Now 12.5 points from the start, which turns the gesture into a scroll. It sends just the
    // half point since the last sample, 0.5 × 1.18 = 0.59; the 12 points spent waiting aren't made
    // up.
    f.move(512.5, 400);
    EXPECT_EQ(f.drag->mode(), Mode::scroll);
    ASSERT_EQ(f.pointer->scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(f.pointer->scrolls[0].dx, 0.5f * 1.18f);
    EXPECT_TRUE(f.pointer->scrolls[0].skipAxisLock);
    EXPECT_EQ(f.pointer->scrolls[0].tag, "触屏单指.touchDrag");
    f.executor.advance(1.0);
    EXPECT_EQ(f.applier->presses(), 0) << "the hold was cancelled";
    EXPECT_EQ(f.log.count("📱 触屏：图标 / 列表行上滑动超过 12pt 且未到长按 ⇒ 不拖图标，改成滚动"), 1u);

    // Held still, the icon is picked up after 320 ms; a hold that fires after the lift does nothing.
    Fixture g;
    g.grab->regionAt = [](Point) { return Kind::fileIcon; };
    g.begin(500, 400);
    // 319 ms is just short of the hold and the next 2 ms pass it, so the press can be tied to the
    // 320 ms limit.
    g.executor.advance(0.319);
    EXPECT_EQ(g.drag->mode(), Mode::iconPending);
    g.executor.advance(0.002);
    EXPECT_EQ(g.drag->mode(), Mode::iconDrag);
    EXPECT_EQ(g.applier->presses(), 1);
    g.drag->end();
    EXPECT_FALSE(g.applier->leftDown);
    g.begin(500, 400);
    g.drag->end();
    g.executor.advance(1.0);
    EXPECT_EQ(g.applier->presses(), 1);
}

TEST(MacTouchDragTest, AnIconHoldAndMovesInterleavedOnTheOneQueueNeverPressTwice) {
    Fixture f;
    f.grab->regionAt = [](Point) { return Kind::fileIcon; };
    // The begin, the moves and the lift run on the serial queue the drag was given, in order of
    // time. The hold is due at 320 ms, between the moves at 0.30 and 0.35 s. The moves stray at
    // most 2 points sideways and 1 down, well inside the 12-point limit, so the icon isn't given
    // up for a scroll.
    f.input->async([&] { f.begin(500, 400); });
    for (int i = 1; i <= 12; ++i) {
        // i is captured by value because the closure runs after the loop variable is gone. f can
        // be captured by reference, as the executor is advanced before the fixture leaves scope.
        f.input->asyncAfter(0.05 * i, [&f, i] { f.move(500 + i % 3, 400 + i % 2); });
    }
    f.input->asyncAfter(0.7, [&] { f.drag->end(); });
    f.executor.advance(1.0);
    EXPECT_EQ(f.applier->presses(), 1);
    ASSERT_FALSE(f.applier->buttons.empty());
    EXPECT_FALSE(f.applier->buttons.back().down);
}

TEST(MacTouchDragTest, HeartbeatTimeJoinsTheNextFrame) {
    Fixture f;
    f.begin(500, 400);
    // Standing still for three frames takes 0.06 s, yet the next moving frame gets just 0.032 s of
    // it on top of its own 0.008, which makes 0.040. The time carried over is therefore limited,
    // and it is used once: the frame after that has 0.008 again.
    for (int i = 0; i < 3; ++i) f.move(500, 400, 0.02);
    EXPECT_EQ(f.pointer->heartbeats, (std::vector<std::optional<double>>{0.02, 0.02, 0.02}));
    EXPECT_TRUE(f.pointer->scrolls.empty());
    f.move(500, 410, 0.008);
    ASSERT_EQ(f.pointer->scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(f.pointer->scrolls[0].dy, 10 * 1.18f);
    EXPECT_FLOAT_EQ(f.pointer->scrolls[0].dx, 0);
    EXPECT_NEAR(f.pointer->scrolls[0].sampleDt.value_or(0), 0.008 + 0.032, 1e-12);
    f.move(500, 420, 0.008);
    EXPECT_NEAR(f.pointer->scrolls[1].sampleDt.value_or(0), 0.008, 1e-12) << "the pending time was handed on";
    EXPECT_TRUE(f.drag->isScrollingNow());
    // A scroll counts as current for a short while after its last frame; 0.13 s later it no longer
    // does.
    f.clock.advance(0.13);
    EXPECT_FALSE(f.drag->isScrollingNow());
}

TEST(MacTouchDragTest, AfterADockEscapeNothingScrollsUntilTheLift) {
    Fixture f;
    f.begin(500, 400);
    f.move(500, 420);
    ASSERT_EQ(f.pointer->scrolls.size(), 1u);
    f.move(500, 1010);  // into the bottom band, moving down
    EXPECT_EQ(f.pointer->calls, (std::vector<std::string>{"beginSession", "abort"}));
    EXPECT_EQ(f.applier->moves.back(), (std::pair{Point{500, 1010}, true})) << "the pointer goes on, posted";
    // Back in the middle of the screen these moves would scroll in a new gesture. The escape lasts
    // for the whole gesture, and only after end() and another begin() does the count of scrolls
    // grow.
    f.move(500, 500);
    f.move(500, 450);
    EXPECT_EQ(f.pointer->scrolls.size(), 1u);
    f.drag->end();
    f.begin(500, 400);
    f.move(500, 420);
    EXPECT_EQ(f.pointer->scrolls.size(), 2u);
}

TEST(MacTouchDragTest, TheScrollPointerStaysInsideTheWindowItBeganIn) {
    Fixture f;
    // The window covers x from 100 to 500, so the move to 900 is held at 500 − 3 = 497. Otherwise
    // the pointer would leave the window, and scrolling could go to whatever lies beside it.
    f.applier->clickable = Rect{100, 100, 400, 300};
    f.begin(300, 300);
    f.move(900, 300);
    EXPECT_EQ(f.applier->moves.back(), (std::pair{Point{497, 300}, false})) << "3 points inside the right edge";
    f.lines();
    EXPECT_EQ(f.log.count("📱 触屏滚动：光标在窗口内跟手（窗口 400×300，钳位防串窗、底边下滑自动收尾呼出 Dock）"), 1u);
}

TEST(MacTouchDragTest, ADesktopSelectionIntoTheBottomBandPushesTheDock) {
    Fixture f;
    f.grab->regionAt = [](Point) { return Kind::desktop; };
    f.begin(500, 700);
    EXPECT_EQ(f.applier->presses(), 1);
    // Entering the band lets go of the button and pushes at once with 14, although the step was
    // 300 points. After that 3 points give 6 and 40 points give 24, so the strength grows with the
    // step but not in proportion. The move to 960 pushes nothing, yet the next step is measured
    // from it.
    f.move(500, 1000);
    EXPECT_EQ(f.drag->mode(), Mode::dockPush);
    EXPECT_FALSE(f.applier->leftDown);
    f.move(500, 1003);  // 3 points down
    f.move(500, 960);   // out of the band: no push
    f.move(500, 1000);  // 40 points down
    EXPECT_EQ(f.applier->pushes, (std::vector<std::pair<double, int64_t>>{{500, 14}, {500, 6}, {500, 24}}));
    f.lines();
    EXPECT_EQ(f.log.count("📱 触屏：桌面空白下滑进入底边热区 ⇒ 释放选框并压底呼出程序坞"), 1u);
}

TEST(MacTouchDragTest, CancelMovesBackBeforeTheButtonComesUp) {
    Fixture f;
    f.grab->regionAt = [](Point) { return Kind::desktop; };
    // The touch-down point and the begin point differ, so the test can tell which of them cancel()
    // returns to: the recorded move goes to (300, 300).
    f.drag->touchDown(Fixture::nx(300), Fixture::ny(300));
    f.begin(310, 305);
    f.move(600, 500);
    // Clears the moves made so far, so the trace holds what cancel() does and nothing else.
    f.applier->trace.clear();
    // The order matters because releasing the button completes a selection: lifted first, it would
    // stay stretched out to (600, 500).
    f.drag->cancel();
    EXPECT_EQ(f.applier->trace, (std::vector<std::string>{"move", "up"}));
    EXPECT_EQ(f.applier->moves.back(), (std::pair{Point{300, 300}, true}));
    f.lines();
    EXPECT_EQ(f.log.count("📱 触屏：第二根手指落下 ⇒ 撤销本次拖选（光标回起点 (310, 305) 再抬键，选区长度归零）"), 1u)
        << f.log.dump();
    EXPECT_EQ(f.drag->mode(), Mode::idle);

    // Without a touch-down point it only ends the gesture.
    Fixture g;
    g.grab->regionAt = [](Point) { return Kind::desktop; };
    g.begin(310, 305);
    g.applier->trace.clear();
    g.drag->cancel();
    EXPECT_EQ(g.applier->trace, (std::vector<std::string>{"up"}));
}

TEST(MacTouchDragTest, AHoldSelectionGoesOnWithinFortyPoints) {
    // The limit is exclusive: 39 points from the hold still belong to its selection, while 40
    // points release the button and start over.
    for (const double away : {39.0, 40.0}) {
        Fixture f;
        f.drag->hold(Fixture::nx(500), Fixture::ny(400));
        EXPECT_EQ(f.drag->mode(), Mode::holdSelect);
        EXPECT_EQ(f.applier->presses(), 1);
        f.begin(500 + away, 400);
        if (away < 40) {
            EXPECT_EQ(f.drag->mode(), Mode::holdSelect);
            EXPECT_TRUE(f.applier->leftDown);
        } else {
            EXPECT_EQ(f.drag->mode(), Mode::scroll) << "a new gesture";
            EXPECT_FALSE(f.applier->leftDown);
        }
    }
    // On the menu bar or the system bars a hold presses nothing.
    for (const bool menu : {true, false}) {
        Fixture f;
        if (menu)
            f.grab->menuBar = [](Point) { return true; };
        else
            f.grab->regionAt = [](Point) { return Kind::chrome; };
        f.drag->hold(0.5f, 0.5f);
        EXPECT_EQ(f.drag->mode(), Mode::inert);
        EXPECT_EQ(f.applier->presses(), 0);
    }
}

TEST(MacTouchDragTest, AMovedHotZoneResizeSwallowsTapsForAQuarterSecond) {
    for (const bool moved : {true, false}) {
        Fixture f;
        f.drag->touchLock(0.5f, 0.5f);
        EXPECT_EQ(f.drag->mode(), Mode::windowResize);
        // A begin right after the lock belongs to the session.
        f.clock.advance(0.5);
        f.begin(520, 400);
        EXPECT_EQ(f.drag->mode(), Mode::windowResize);
        f.move(540, 410);
        EXPECT_EQ(f.grab->updates.back(), (Point{540, 410}));
        // Whether the window really changed decides what the lift means. After a real resize the
        // tap that follows is an accident and is swallowed; without one the finger only tapped,
        // and the click has to get through.
        f.grab->moved = moved;
        f.drag->touchUp(0.54f, 0.51f);
        EXPECT_FALSE(f.grab->hot);
        // 0.2 s lies inside the 250 ms and the further 0.06 s lies past them, so the two checks
        // stand on either side of the limit.
        f.clock.advance(0.2);
        EXPECT_EQ(f.drag->shouldSwallowClick(), moved);
        f.clock.advance(0.06);
        EXPECT_FALSE(f.drag->shouldSwallowClick());
        f.lines();
        EXPECT_EQ(f.log.count(moved ? "📱 触屏热区：会话收尾 ⇒ 抑制 250ms 内的轻点"
                                    : "📱 触屏热区：未发生有效缩放位移 ⇒ 放行轻点，不吞点击"),
                  1u)
            << f.log.dump();
    }
    // A drag selection swallows the taps of the next 0.2 s.
    Fixture g;
    g.grab->regionAt = [](Point) { return Kind::desktop; };
    g.begin(500, 400);
    g.drag->end();
    // 0.19 s is just inside and 0.21 s just outside the 0.2 s that follow a drag selection.
    g.clock.advance(0.19);
    EXPECT_TRUE(g.drag->shouldSwallowClick());
    g.clock.advance(0.02);
    EXPECT_FALSE(g.drag->shouldSwallowClick());
}

TEST(MacTouchDragTest, ADoubleTapOnAMenuIsOnePlainClick) {
    // The two sides of the limit: a window on layer 499 is still treated as a menu, one on layer
    // 500 gets a real double click.
    for (const int layer : {499, 500}) {
        Fixture f;
        // The window number comes back in both window fields of each posted event, so it must
        // differ from 0, for which the field stays empty.
        f.applier->under = {9001, layer, "Menu 200×300"};
        f.drag->doubleClick(Fixture::nx(500), Fixture::ny(400));
        if (layer == 499) {
            // The plain click goes through the applier as one press and release, and the click
            // sink stays empty even after a second.
            EXPECT_EQ(f.applier->buttons,
                      (std::vector<ButtonCall>{{0, true, true, {500, 400}}, {0, false, false, {500, 400}}}));
            f.executor.advance(1);
            EXPECT_TRUE(f.sink->posted().empty());
            EXPECT_EQ(f.log.count("📱 触屏：第二下落在菜单栏/菜单（层499） ⇒ 降级为一次普通单击，不按双击注入"), 1u);
            continue;
        }
        EXPECT_TRUE(f.applier->buttons.empty());
        EXPECT_EQ(f.sink->posted().size(), 1u) << "the first beat at once";
        // The second beat isn't due within 49 ms, and by 249 ms all four have been posted. The
        // beats are spaced by the executor, so nothing after the first one happens unless it is
        // advanced.
        f.executor.advance(0.049);
        EXPECT_EQ(f.sink->posted().size(), 1u);
        f.executor.advance(0.2);
        const auto posted = f.sink->posted();
        ASSERT_EQ(posted.size(), 4u);
        using T = platform::MouseEventType;
        const T types[] = {T::leftMouseDown, T::leftMouseUp, T::leftMouseDown, T::leftMouseUp};
        // The state is the number of the click, shared by its press and its release. It is how
        // macOS applications tell a double click from two single ones.
        const int64_t states[] = {1, 1, 2, 2};
        for (size_t i = 0; i < 4; ++i) {
            const auto& e = posted[i].event;
            EXPECT_EQ(e.type, types[i]);
            EXPECT_EQ(e.clickState, states[i]);
            EXPECT_EQ(e.windowUnderPointer, 9001);
            EXPECT_EQ(e.windowThatCanHandleIt, 9001);
            EXPECT_EQ(e.source, platform::EventSourceKind::hidSystemState);
            EXPECT_EQ(e.flags, 0u);
            EXPECT_EQ(e.location, (Point{500, 400}));
        }
        EXPECT_EQ(f.log.countStartingWith("📱 触屏：双击 (500, 400) 落点窗口=Menu 200×300（紧凑 4 拍"), 1u)
            << f.log.dump();
    }
    // A triple tap: six beats 40 ms apart, states 1 to 3; no window fields for window 0.
    Fixture t;
    t.drag->tripleClick(0.5f, 0.5f);
    // The beats fall at 0, 40, 80, 120, 160 and 200 ms, so five are out at 199 ms and the last
    // follows within the next 2 ms.
    t.executor.advance(0.199);
    EXPECT_EQ(t.sink->posted().size(), 5u);
    t.executor.advance(0.002);
    const auto posted = t.sink->posted();
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[4].event.clickState, 3);
    EXPECT_EQ(posted[5].event.type, platform::MouseEventType::leftMouseUp);
    EXPECT_EQ(posted[0].event.windowUnderPointer, std::nullopt);
}

TEST(MacTouchDragTest, AVideoDoubleTapEntersAndLeavesFullScreen) {
    Fixture f;
    f.front("org.videolan.vlc", "VLC");
    // Makes the frontmost application one that the video fake knows, so a double tap inside its
    // window is taken as a full-screen switch and not posted as clicks.
    f.video->dedicatedBundle = "org.videolan.vlc";
    f.applier->clickable = Rect{100, 100, 600, 400};
    f.drag->doubleClick(Fixture::nx(400), Fixture::ny(300));
    EXPECT_EQ(f.video->calls, (std::vector<std::string>{"enter 4242 org.videolan.vlc 触屏双击进入全屏"}));
    f.drag->doubleClick(Fixture::nx(500), Fixture::ny(400));
    EXPECT_EQ(f.video->calls.back(), "exit 触屏双击退出全屏");
    f.executor.advance(1);
    EXPECT_TRUE(f.sink->posted().empty());
    EXPECT_EQ(f.log.count("🎬 触屏双击 (400, 300) ⇒ 进入全屏（VLC）"), 1u) << f.log.dump();
    EXPECT_EQ(f.log.count("🎬 触屏双击 (500, 400) ⇒ 退出全屏（VLC）"), 1u);

    // In the window's title band it is a plain double click.
    f.video->active = false;
    // The window's top is at 100, so this tap is 20 points below it, while the one that entered
    // full screen was 200 below. The application is the same; just the height in the window
    // differs.
    f.drag->doubleClick(Fixture::nx(400), Fixture::ny(120));
    f.executor.advance(1);
    EXPECT_EQ(f.sink->posted().size(), 4u);
}

TEST(MacTouchDragTest, AFortyEightPointPhotosSwipeStepsOnce) {
    Fixture f;
    f.front("com.apple.Photos", "照片");
    f.begin(500, 400);
    // The finger is 20, 40 and then 48 points left of its start, and a leftward swipe asks for the
    // next photo.
    f.move(480, 400);
    f.move(460, 400);
    f.move(452, 400);
    EXPECT_EQ(f.photoSteps, (std::vector<bool>{true}));
    // Another 152 points, more than three times the distance of a step, still don't step again
    // within the same gesture.
    f.move(400, 400);
    f.move(300, 400);
    EXPECT_EQ(f.photoSteps.size(), 1u);
    EXPECT_TRUE(f.pointer->scrolls.empty()) << "the swipe never scrolls";
    EXPECT_EQ(std::count(f.pointer->calls.begin(), f.pointer->calls.end(), "close"), 1);

    // Zoomed in, the same swipe scrolls.
    Fixture z;
    z.front("com.apple.Photos", "照片");
    z.photosZoomed = true;
    z.begin(500, 400);
    z.move(452, 400);
    EXPECT_TRUE(z.photoSteps.empty());
    EXPECT_EQ(z.pointer->scrolls.size(), 1u);
}

TEST(MacTouchDragTest, TheTransferWindowScrollsItsTranscriptFrameByFrame) {
    Fixture f;
    f.grab->regionAt = [](Point) { return Kind::ownWindow; };
    f.transfer->over = true;
    f.begin(500, 400);
    // 10 points times 1.5 give the 15 of the recorded call. Ordinary scrolling uses 1.18, so the
    // transcript moves further for the same finger travel.
    f.move(500, 410);
    f.drag->end();
    EXPECT_EQ(f.transfer->calls, (std::vector<std::string>{"begin", "scroll 15.000000", "end"}));
    EXPECT_TRUE(f.pointer->scrolls.empty());
    EXPECT_TRUE(f.pointer->calls.empty()) << "no touch-scroll session for our own windows";
}

TEST(MacTouchDragTest, ScrollBlockedPressIsNotedOncePerGesture) {
    Fixture f;
    EXPECT_TRUE(f.drag->noteScrollBlockedPress());
    EXPECT_FALSE(f.drag->noteScrollBlockedPress());
    // The end of the gesture clears the note, so the next blocked press is reported again.
    f.drag->end();
    EXPECT_TRUE(f.drag->noteScrollBlockedPress());
}

TEST(MacTouchDragTest, AnUpwardSwipeInVideoFullScreenLeavesIt) {
    Fixture f;
    f.video->active = true;
    f.begin(500, 700);
    // From 700 to 360 the finger travels 340 points, but the log says 290. That matches the later
    // steps, 150 to y = 500 and 140 to y = 360, without the 50 of this first move. At y = 500 the
    // sum is therefore 150, short of the limit 0.28 × 1024 = 286.72, which is written as 286.
    f.move(500, 650);
    f.move(500, 500);
    EXPECT_TRUE(f.video->calls.empty());
    f.move(500, 360);  // 290 points up: past 28 % of a 1024-point screen
    EXPECT_EQ(f.video->calls, (std::vector<std::string>{"exit 单指大幅上滑"}));
    f.lines();
    EXPECT_EQ(f.log.count("🎬 视频真全屏：单指累计上滑 290pt（门槛 286pt = 屏高 28%）⇒ 退出全屏并露出红黄绿窗口"), 1u)
        << f.log.dump();
}

}  // namespace
