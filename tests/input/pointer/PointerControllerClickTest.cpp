/*
 * Presses, releases and click series are checked here by driving a controller against a recording
 * sink and an executor whose time the test moves by hand. A test puts the pointer at rest, presses
 * through click, advances the time and compares what the sink recorded. A press is posted at once,
 * while the release of a tap and the later steps of a click series come out as time advances. The
 * window tests build an accessibility tree from numbered nodes and check which window a left press
 * raises, which app it activates and the exact log line.
 */
#include <cmath>

#include "PointerFixture.h"

namespace {

using platform::MouseEvent;
using platform::MouseEventType;
using platform::Point;
using Node = platform::ScriptedWindowAccessibility::Node;

class PointerControllerClickTest : public PointerFixture {};

TEST_F(PointerControllerClickTest, ATapThatDriftsLessThanFourPointsReleasesAtItsAnchor) {
    restAt({400, 300});
    pointer->click(0, true);
    const auto pressed = events();
    // Both events are posted inside click, before the executor runs: a plain move to the spot,
    // then the down.
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[0].type, MouseEventType::mouseMoved);
    EXPECT_FALSE(pressed[0].clickState);
    EXPECT_EQ(pressed[1].type, MouseEventType::leftMouseDown);
    EXPECT_EQ(pressed[1].clickState, 1);
    const Point anchor = pressed[1].location;

    pointer->move(2, 0);
    executor.advance(0.03);
    for (const auto& e : events()) {
        EXPECT_NE(e.type, MouseEventType::leftMouseDragged) << "the dead zone holds back drift";
    }
    pointer->click(0, false);
    // The count still holds only the move and the down, which also proves that the drift of 2
    // posted nothing. The up needs the executor's time to move on.
    EXPECT_EQ(sink->posted().size(), 2u) << "the up waits";
    executor.advance(0.2);
    const auto all = events();
    ASSERT_EQ(all.back().type, MouseEventType::leftMouseUp);
    // Exact equality is meant: the up must repeat the point of the down, with none of the drift
    // left in it.
    EXPECT_EQ(all.back().location, anchor);
    EXPECT_EQ(all.back().clickState, 1);

    // A release four points or more away lands where the pointer is.
    restAt({400, 300});
    pointer->click(0, true);
    pointer->move(10, 0);
    // Half a second lets the move play out, so the release is compared with the settled position
    // and not with a point on the way.
    executor.advance(0.5);
    pointer->click(0, false);
    executor.advance(0.2);
    EXPECT_EQ(events().back().type, MouseEventType::leftMouseUp);
    EXPECT_NEAR(events().back().location.x, 400 + 10 * kGain10, 0.05);
}

TEST_F(PointerControllerClickTest, ALeftPressWhoseUpWasLostIsRepairedOnlyAfterAQuarterSecond) {
    struct Row {
        double gap;
        bool repaired;
    };
    // The two gaps sit on either side of the 0.25 s limit. At 0.3 s the second press yields three
    // events, starting with the missing up; at 0.2 s it yields just two and no repair line in the
    // log.
    for (const Row row : {Row{0.3, true}, Row{0.2, false}}) {
        restAt({500, 500});
        log.clear();
        pointer->click(0, true);
        // The cursor is moved away from the press point so that the repair's location tells the
        // real cursor (510, 520) from the old position (500, 500).
        sink->setCursor(Point{510, 520});
        executor.advance(row.gap);
        // Drops the events of the first press, so that the counts below cover the second press
        // alone.
        sink->clear();
        pointer->click(0, true);
        executor.runUntilIdle();
        const auto got = types();
        if (row.repaired) {
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0], MouseEventType::leftMouseUp);
            EXPECT_EQ(events()[0].location, (Point{510, 520})) << "at the real cursor";
        } else {
            EXPECT_EQ(got.size(), 2u);
        }
        EXPECT_EQ(got.back(), MouseEventType::leftMouseDown);
        EXPECT_EQ(
            log.count("🖱 左键防粘键：距上次按下已超过 250ms 仍未收到 up ⇒ 先补发缺失的 "
                      "up（系统真实光标处），再处理本次按下"),
            row.repaired ? 1u : 0u)
            << log.dump();
        // The button is still held here; without this release the next row would start with a
        // press already open.
        pointer->releaseAll();
    }
}

TEST_F(PointerControllerClickTest, ATripleClickPostsRisingClickStatesFiftyMillisecondsApart) {
    restAt({300, 200});
    pointer->tripleClick();
    const std::vector<std::pair<MouseEventType, int64_t>> expected = {
        {MouseEventType::leftMouseDown, 1}, {MouseEventType::leftMouseUp, 1},   {MouseEventType::leftMouseDown, 2},
        {MouseEventType::leftMouseUp, 2},   {MouseEventType::leftMouseDown, 3}, {MouseEventType::leftMouseUp, 3}};
    ASSERT_EQ(types().front(), MouseEventType::mouseMoved);
    for (size_t step = 0; step < expected.size(); ++step) {
        // The extra nanosecond carries the clock past the next 50 ms deadline even when the
        // repeated floating-point additions fall slightly short.
        if (step > 0) executor.advance(0.05 + 1e-9);
        const auto posted = events();
        // The leading move and the first down are both there at step 0, hence step + 2. At step 3,
        // 0.15 s in, that makes five events, the last being the second up.
        ASSERT_EQ(posted.size(), step + 2) << "at " << step * 0.05 << " s";
        EXPECT_EQ(posted.back().type, expected[step].first);
        EXPECT_EQ(posted.back().clickState, expected[step].second);
        EXPECT_EQ(posted.back().location, posted.front().location);
    }
    executor.advance(1.0);
    // Seven is the move plus three down and up pairs; the extra second shows that no further step
    // is queued.
    EXPECT_EQ(sink->posted().size(), 7u);

    // A double click is the first four of them; with the left button held it does nothing.
    sink->clear();
    pointer->doubleClick();
    executor.advance(1.0);
    EXPECT_EQ(sink->posted().size(), 5u);
    sink->clear();
    pointer->click(0, true);
    // Clears the events of the press itself, so anything found at the end could only come from the
    // two refused click series.
    sink->clear();
    pointer->doubleClick();
    pointer->tripleClick();
    executor.advance(1.0);
    EXPECT_TRUE(sink->posted().empty());
}

TEST_F(PointerControllerClickTest, ReleaseAllLetsGoOfEveryHeldButtonAtOnce) {
    restAt({640, 480});
    pointer->click(0, true);
    pointer->click(1, true);
    executor.advance(0.1);
    const Point at = events().back().location;
    sink->clear();
    pointer->releaseAll();
    // Read without running the executor: unlike the up of a tap, these releases are not delayed.
    // Left comes before right, and both use the last posted location.
    const auto posted = events();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(posted[1].type, MouseEventType::rightMouseUp);
    for (const auto& e : posted) {
        EXPECT_EQ(e.location, at);
        EXPECT_EQ(e.clickState, 1);
    }
    // Nothing is held any more: the next move is a plain move from the real cursor.
    sink->clear();
    // If a button were still counted as held, this move would play out as drags, as it does for
    // pressed buttons.
    pointer->move(10, 0);
    executor.advance(1.0);
    for (const auto& e : events()) EXPECT_EQ(e.type, MouseEventType::mouseMoved);
}

TEST_F(PointerControllerClickTest, ButtonNumbersOtherThanOneAndTwoAreTheLeftButton) {
    restAt({200, 200});
    pointer->click(5, true);
    pointer->click(1, true);  // while left is held: no extra move before the right press
    executor.runUntilIdle();
    EXPECT_EQ(types(),
              (std::vector{MouseEventType::mouseMoved, MouseEventType::leftMouseDown, MouseEventType::rightMouseDown}));
    pointer->click(1, false);
    pointer->click(5, false);
    // Time has to pass before the ups are read, since the up of a quick tap is held back. They
    // keep the order of the release calls, right and then left.
    executor.advance(0.2);
    const auto got = types();
    EXPECT_EQ(got[got.size() - 2], MouseEventType::rightMouseUp);
    EXPECT_EQ(got.back(), MouseEventType::leftMouseUp);
    // The event carries button 0 and not the 5 that was passed in, so the number is mapped before
    // the event is built.
    EXPECT_EQ(events().back().button, 0);

    // A right press on its own is preceded by a move; without trust nothing is posted.
    sink->clear();
    pointer->click(1, true);
    EXPECT_EQ(types(), (std::vector{MouseEventType::mouseMoved, MouseEventType::rightMouseDown}));
    pointer->releaseAll();
    sink->clear();
    trusted = false;
    pointer->click(0, true);
    pointer->click(0, false);
    pointer->tripleClick();
    executor.advance(1.0);
    EXPECT_TRUE(sink->posted().empty());
}

// The window raise of a left press, on a scripted accessibility tree.
class WindowRaiseTest : public PointerFixture {
protected:
    // Writes only to the current ax, which lets a test replace ax and call this again to register
    // the same three applications on the new tree.
    void SetUp() override {
        ax->setApplication(77, "org.example.Editor");
        ax->setApplication(78, "com.apple.dock");
        ax->setApplication(kOwnPid, "com.lumaro.mac");
    }
    // Node 10 is what a hit test finds anywhere on the 1440 × 900 area, so each tree starts from
    // it and links on to other nodes by number.
    void script(Node node) {
        ax->setNode(10, node);
        ax->addHitArea({0, 0, 1440, 900}, 10);
    }
    std::string raiseLine() {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. With no such line the result is empty and the comparison in the test fails.
        for (const auto& l : log.lines()) {
            if (l.rfind("点击置前：", 0) == 0) return l;
        }
        return {};
    }
};

TEST_F(WindowRaiseTest, RaisesTheWindowFoundUnderThePressOrSaysWhyNot) {
    struct Row {
        const char* name;
        std::function<void()> tree;
        std::string line;
        std::vector<uint64_t> raised;
        bool activated;
    };
    const auto window = [](int pid, bool chrome = false) {
        Node n;
        n.role = "AXWindow";
        // The first value is the return code of the pid lookup and the second the process id. Code
        // 0 means success; the row without a pid uses -25204, which then appears as ret in its log
        // line.
        n.pid = {0, pid};
        n.chrome = chrome;
        return n;
    };
    const Row rows[] = {
        {"the element is the window",
         [&] { script(window(77)); },
         "点击置前：抬窗 org.example.Editor @(100,60) role=AXWindow｜来源 自身即窗口",
         {10},
         true},
        {"its window attribute",
         [&] {
             // The hit lands on button 10, but the window it names is node 20, and that is the one
             // which must be raised.
             Node button;
             button.role = "AXButton";
             button.window = 20;
             script(button);
             ax->setNode(20, window(77));
         },
         "点击置前：抬窗 org.example.Editor @(100,60) role=AXWindow｜来源 AXWindow 属性",
         {20},
         true},
        {"two levels up",
         [&] {
             // The chain is 10, 11, 12: two parent steps from the text to the window, which the
             // log reports as 2 levels.
             Node leaf;
             leaf.role = "AXStaticText";
             leaf.parent = 11;
             Node group;
             group.role = "AXGroup";
             group.parent = 12;
             script(leaf);
             ax->setNode(11, group);
             ax->setNode(12, window(77));
         },
         "点击置前：抬窗 org.example.Editor @(100,60) role=AXWindow｜来源 爬链 2 层",
         {12},
         true},
        {"thirteen levels up is too far",
         [&] {
             // Nodes 10 to 22 are thirteen groups, each pointing to the next, so the window at 23
             // is thirteen steps above the hit. The climb gives up first and the log names the
             // group that was hit.
             for (uint64_t h = 10; h < 23; ++h) {
                 Node n;
                 n.role = "AXGroup";
                 n.parent = h + 1;
                 ax->setNode(h, n);
             }
             ax->setNode(23, window(77));
             ax->addHitArea({0, 0, 1440, 900}, 10);
         },
         "点击置前：空转（落点不在窗口上，命中 AXGroup）",
         {},
         false},
        {"no pid",
         [&] {
             Node n = window(0);
             n.pid = {-25204, 0};
             script(n);
         },
         "点击置前：空转（取 pid 失败 ret=-25204，来源 自身即窗口）",
         {},
         false},
        {"the Dock",
         [&] { script(window(78)); },
         "点击置前：空转（命中 AXWindow，属系统进程不激活）｜来源 自身即窗口",
         {},
         false},
        {"a desktop window",
         [&] { script(window(77, true)); },
         "点击置前：空转（命中 AXWindow，属系统进程不激活）｜来源 自身即窗口",
         {},
         false},
        {"no running app",
         [&] { script(window(99)); },
         "点击置前：空转（命中 AXWindow，属系统进程不激活）｜来源 自身即窗口",
         {},
         false},
        {"our own process",
         [&] { script(window(kOwnPid)); },
         "点击置前：抬窗（**自己的窗口** → 派回主线程） @(100,60) role=AXWindow｜来源 自身即窗口",
         {10},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh tree for each row keeps nodes and recorded raises of earlier rows out of the
        // result.
        ax = std::make_shared<platform::ScriptedWindowAccessibility>();
        SetUp();
        // The tree is handed over when the controller is made, so replacing ax calls for a new
        // controller as well.
        PointerController::Environment env;
        env.clock = &clock;
        env.executor = &executor;
        env.sink = sink;
        env.displays = displays;
        env.accessibility = ax;
        env.isTrustedCached = [] { return true; };
        env.ownPid = kOwnPid;
        env.edgeGuard = 3;
        pointer = PointerController::make(std::move(env));
        row.tree();
        log.clear();
        // The fractions show that the log cuts coordinates off instead of rounding them: 100.7 is
        // printed as 100.
        pointer->raiseWindowUnder({100.7, 60.2});
        executor.runUntilIdle();
        EXPECT_EQ(raiseLine(), row.line) << log.dump();
        EXPECT_EQ(ax->raised(), row.raised);
        // Raising and activating are separate results: the row for our own process raises node 10
        // but activates nothing.
        EXPECT_EQ(ax->activated().size(), row.activated ? 1u : 0u);
        if (row.activated) EXPECT_EQ(ax->activated()[0], (std::pair{77, true}));
    }
}

TEST_F(WindowRaiseTest, ALeftPressProbesThenRaisesAndOwnWindowsAreSkipped) {
    Node w;
    w.role = "AXWindow";
    w.description = "notes";
    w.pid = {0, 77};
    script(w);
    sink->setCursor(Point{100.4, 60.8});
    sink->setModifierFlags(platform::ModifierFlag::command | platform::ModifierFlag::shift);
    pointer->click(0, true);
    executor.runUntilIdle();
    EXPECT_EQ(log.count("点击落点：(100,60) role=AXWindow desc=notes｜修饰键 ⌘⇧"), 1u) << log.dump();
    // A single press does both jobs: it logs what lies under the cursor and raises the same node.
    EXPECT_EQ(ax->raised(), std::vector<uint64_t>{10});
    pointer->releaseAll();

    // A right press probes nothing.
    log.clear();
    pointer->click(1, true);
    executor.runUntilIdle();
    EXPECT_EQ(log.countStartingWith("点击落点"), 0u);
    pointer->releaseAll();

    // One of our own windows: no hit test and no raise.
    ownWindows->own = true;
    sink->setModifierFlags(0);
    log.clear();
    // Hit tests from the first press are already counted, so the check below compares with this
    // starting value.
    const int hits = ax->hitTests();
    pointer->click(0, true);
    executor.runUntilIdle();
    EXPECT_EQ(log.countContaining("｜修饰键 无"), 1u);
    EXPECT_EQ(log.countContaining("自己的窗口（跳过 AX 命中）"), 1u);
    EXPECT_EQ(ax->hitTests(), hits);
    // Still the one raise from the first press; the list is not cleared in between.
    EXPECT_EQ(ax->raised().size(), 1u);
}

TEST(PointerModifierTextTest, NamesTheHeldModifiersInTheirOrder) {
    using namespace platform::ModifierFlag;
    EXPECT_EQ(PointerController::modifierText(0), "无");
    // Caps lock alone reads the same as no modifier at all.
    EXPECT_EQ(PointerController::modifierText(capsLock), "无");
    // The flags are combined in a different order from the text, which has a fixed order of its
    // own.
    EXPECT_EQ(PointerController::modifierText(shift | command | function | option | control), "⌘⌥⌃⇧fn");
}

}  // namespace
