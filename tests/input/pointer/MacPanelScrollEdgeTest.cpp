/*
 * Checks how vertical deltas fed to a scroll edge move the largest scroll view of an attached
 * panel, how a finished stream turns into momentum, and how long the answer about the pointer
 * being over an own panel is reused. The fakes replace the view tree, the window and the window
 * lookup, and the fixture wires them to a virtual clock and executor. Begin, feed and end queue
 * work, so a test drains or advances the executor before it reads the scroll position.
 */
#include <gtest/gtest.h>

#include "input/pointer/MacPanelScrollEdge.h"
#include "platform/sim/RecordingPointerEventSink.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using platform::Rect;

// A scroll view of the fake tree: its clip origin is the scroll position.
class FakeScroll final : public panel_scroll::ScrollView {
public:
    // The clip height is separate from the bounds, so a view's area and its scrollable range can
    // be set independently: a 400-point clip over a 2000-point document leaves 1600 points to
    // scroll.
    FakeScroll(Rect bounds, double clipHeight, std::optional<double> docHeight, bool flipped = true)
        : bounds_(bounds), clip_{0, 0, bounds.width, clipHeight}, flipped_(flipped) {
        // Without a height doc_ stays empty and documentBounds() returns nullopt, which models a
        // scroll view that has no document.
        if (docHeight) doc_ = Rect{0, 0, bounds.width, *docHeight};
    }
    bool isHidden() const override { return hidden; }
    Rect bounds() const override { return bounds_; }
    Rect clipBounds() const override { return clip_; }
    std::optional<Rect> documentBounds() const override { return doc_; }
    bool isDocumentFlipped() const override { return flipped_; }
    bool isInWindow() const override { return inWindow; }
    // The origin is stored as given, without clamping it to the document, so a test that expects a
    // stop at 0 relies on the edge to clamp. The counter shows whether several deltas were merged
    // into one scroll.
    void scrollClipTo(platform::Point origin) override {
        clip_.x = origin.x;
        clip_.y = origin.y;
        ++scrolls;
    }
    double y() const { return clip_.y; }
    // Places the view without counting a scroll, so setup leaves scrolls at 0.
    void setY(double y) { clip_.y = y; }

    bool hidden = false;
    bool inWindow = true;
    int scrolls = 0;

private:
    Rect bounds_;
    Rect clip_;
    std::optional<Rect> doc_;
    bool flipped_;
};

class FakeView final : public panel_scroll::View {
public:
    // With a null scroll view this is a plain container, and asScrollView() returns null for it.
    explicit FakeView(std::shared_ptr<FakeScroll> scroll = nullptr) : scroll_(std::move(scroll)) {}
    std::vector<std::shared_ptr<View>> subviews() const override { return children; }
    std::shared_ptr<panel_scroll::ScrollView> asScrollView() override { return scroll_; }
    std::vector<std::shared_ptr<View>> children;

private:
    std::shared_ptr<FakeScroll> scroll_;
};

class FakeWindow final : public panel_scroll::Window {
public:
    bool isVisible() const override { return visible; }
    bool visible = true;
};

// Answers by position: left of x = 100 the own window is topmost. isOwnWindow() says no
// everywhere, so a true answer can't have come from there.
class OwnGrab final : public IdleWindowGrab {
public:
    bool isOwnWindow(platform::Point) override { return false; }
    bool isTopmostOwnWindow(platform::Point p) override {
        ++asked;
        return p.x < 100;
    }
    int asked = 0;
};

struct Fixture {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    std::shared_ptr<platform::RecordingPointerEventSink> cursor =
        std::make_shared<platform::RecordingPointerEventSink>();
    std::shared_ptr<OwnGrab> grab = std::make_shared<OwnGrab>();
    // The edge gets raw pointers to the clock and the executor, so both are declared before it and
    // outlive the fixture's handle to it.
    std::shared_ptr<MacPanelScrollEdge> edge = MacPanelScrollEdge::make({&clock, &executor, cursor, grab});
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    // A 300 × 400 scroll view over a 2000-point document, scrolled to 500.
    std::shared_ptr<FakeScroll> list = std::make_shared<FakeScroll>(Rect{0, 0, 300, 400}, 400, 2000);
    std::shared_ptr<FakeView> root = std::make_shared<FakeView>();

    Fixture() {
        root->children.push_back(std::make_shared<FakeView>(list));
        list->setY(500);
        // The list is already in the tree when the panel is attached. Draining afterwards keeps
        // work queued by attaching from mixing with the test's own deltas.
        edge->attachPanel(window, root);
        executor.runUntilIdle();
    }
};

TEST(MacPanelScrollEdgeTest, FedDeltasMoveTheListAndMainlySidewaysOnesAreIgnored) {
    Fixture f;
    f.edge->begin();
    // A delta of 0.009 is too small to count, and (5, 3) is dropped as mainly sideways. (1.9, 0.5)
    // leans sideways too but gets through, so the ratio alone doesn't decide. What lands is 0.5 +
    // 10, and 500 − 10.5 = 489.5.
    f.edge->feed(0, 0.009);
    f.edge->feed(5, 3);
    f.executor.runUntilIdle();
    EXPECT_EQ(f.list->scrolls, 0);
    f.edge->feed(1.9, 0.5);
    f.edge->feed(0, 10);
    f.executor.runUntilIdle();
    EXPECT_DOUBLE_EQ(f.list->y(), 489.5) << "both in one flush; a flipped document moves up";
    EXPECT_EQ(f.list->scrolls, 1);

    // An unflipped document moves the other way; the hidden panel not at all.
    Fixture g;
    auto up = std::make_shared<FakeScroll>(Rect{0, 0, 300, 400}, 400, 2000, false);
    up->setY(500);
    // The tree changes after the panel was attached, so begin() and a drain come before the first
    // delta to let the edge find the new scroll view.
    g.root->children = {std::make_shared<FakeView>(up)};
    g.edge->begin();
    g.executor.runUntilIdle();
    g.edge->feed(0, 10);
    g.executor.runUntilIdle();
    EXPECT_DOUBLE_EQ(up->y(), 510);
    g.window->visible = false;
    g.edge->feed(0, 10);
    g.executor.runUntilIdle();
    EXPECT_DOUBLE_EQ(up->y(), 510);
}

TEST(MacPanelScrollEdgeTest, AStreamWithoutBeginEndsByItselfAndCoasts) {
    Fixture f;
    f.edge->feed(0, 10);
    f.executor.advance(0.05);
    f.edge->feed(0, 10);
    // This is 0.134 s after the first delta but 0.084 s after the second. The next 2 ms bring the
    // end, so the quiet time lies between 84 and 86 ms, counted from the last delta.
    f.executor.advance(0.084);
    EXPECT_FALSE(f.edge->momentumRunning()) << "each delta postpones the end";
    f.executor.advance(0.002);
    EXPECT_TRUE(f.edge->momentumRunning());
    const double coasting = f.list->y();
    f.executor.advance(0.1);
    EXPECT_LT(f.list->y(), coasting);
    // A new touch stops it at once.
    f.edge->begin();
    f.executor.runUntilIdle();
    EXPECT_FALSE(f.edge->momentumRunning());
}

TEST(MacPanelScrollEdgeTest, MomentumStopsAtTheEdgeAndSlowLaunchesDoNotCoast) {
    Fixture f;
    f.list->setY(30);
    f.edge->begin();
    // Four deltas of 5 take the list from 30 to 10, which leaves momentum just 10 points before it
    // runs into the top.
    for (int i = 0; i < 4; ++i) {
        f.edge->feed(0, 5);
        f.executor.advance(0.016);
    }
    EXPECT_DOUBLE_EQ(f.list->y(), 10);
    f.edge->end();
    f.executor.runUntilIdle();
    EXPECT_TRUE(f.edge->momentumRunning());
    f.executor.advance(0.2);
    EXPECT_DOUBLE_EQ(f.list->y(), 0);
    EXPECT_FALSE(f.edge->momentumRunning()) << "the top was reached while still fast";

    // 20 points/s is no launch, but the pending delta still lands.
    Fixture g;
    g.edge->begin();
    g.executor.runUntilIdle();
    g.clock.advance(0.1);
    g.edge->feed(0, 0.2);  // 0.2 / 0.016 × 1.25 = 15.6 points/s
    g.edge->end();
    g.executor.runUntilIdle();
    EXPECT_DOUBLE_EQ(g.list->y(), 499.8);
    EXPECT_FALSE(g.edge->momentumRunning());
}

TEST(MacPanelScrollEdgeTest, LargestScrollViewPrefersScrollableThenAreaThenOrder) {
    const auto view = [](std::shared_ptr<FakeScroll> s) { return std::make_shared<FakeView>(std::move(s)); };
    // One point of overflow, 401 over 400, doesn't make a view scrollable, so the 100 × 100 view
    // wins against sixteen times its area.
    auto big = std::make_shared<FakeScroll>(Rect{0, 0, 400, 400}, 400, 401);  // not scrollable
    auto small = std::make_shared<FakeScroll>(Rect{0, 0, 100, 100}, 100, 500);
    // The largest area and a long document would make this one win, so its hidden flag alone rules
    // it out.
    auto hiddenHuge = std::make_shared<FakeScroll>(Rect{0, 0, 900, 900}, 100, 5000);
    hiddenHuge->hidden = true;
    FakeView root;
    auto group = std::make_shared<FakeView>();
    group->children = {view(small)};
    root.children = {view(big), view(hiddenHuge), group};
    EXPECT_EQ(panel_scroll::largestScrollView(root), small);

    auto first = std::make_shared<FakeScroll>(Rect{0, 0, 200, 200}, 200, 900);
    // Both areas are 40000 square points and both views scroll, so the earlier child wins.
    auto second = std::make_shared<FakeScroll>(Rect{0, 0, 100, 400}, 200, 900);
    FakeView tie;
    tie.children = {view(first), view(second)};
    EXPECT_EQ(panel_scroll::largestScrollView(tie), first);

    auto noDoc = std::make_shared<FakeScroll>(Rect{0, 0, 50, 50}, 50, std::nullopt);
    FakeView none;
    none.children = {view(noDoc), view(big)};
    EXPECT_EQ(panel_scroll::largestScrollView(none), big) << "none scrolls: the largest of all";
    FakeView empty;
    EXPECT_EQ(panel_scroll::largestScrollView(empty), nullptr);
}

TEST(MacPanelScrollEdgeTest, OverOwnPanelIsAskedAtMostEveryThreeTenthsOfASecond) {
    Fixture f;
    f.cursor->setCursor(platform::Point{50, 50});
    EXPECT_TRUE(f.edge->isOverOwnPanel());
    f.cursor->setCursor(platform::Point{500, 50});
    // The pointer has left the panel, but 0.29 s after the first question the old answer still
    // stands. At 0.31 s the grab is asked again.
    f.clock.advance(0.29);
    EXPECT_TRUE(f.edge->isOverOwnPanel());
    EXPECT_EQ(f.grab->asked, 1);
    f.clock.advance(0.02);
    EXPECT_FALSE(f.edge->isOverOwnPanel());
    EXPECT_EQ(f.grab->asked, 2);
}

}  // namespace
