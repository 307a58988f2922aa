/*
 * Checks how zoom items are found in an app's menu tree, how their enabled state is remembered,
 * and how they are pressed without key events. The tree is built from fake elements, and the
 * access object counts how often a menu bar is requested. A direct query reads the tree at once,
 * while refreshes and silent presses are queued, so the tests run the executor before looking at
 * their outcome. Direction 1 means zoom in and -1 zoom out throughout.
 */
#include <gtest/gtest.h>

#include "input/gestures/ZoomMenuProbe.h"
#include "platform/sim/SimWorkspace.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

// A menu node whose attributes are all optional, so a test can leave one unanswered as well as
// give it a value. The same type serves as bar, menu and item.
class FakeMenuElement final : public MenuElement {
public:
    std::vector<std::shared_ptr<MenuElement>> children() override { return kids; }
    std::optional<std::string> commandCharacter() override { return character; }
    std::optional<int64_t> commandModifiers() override { return modifiers; }
    std::optional<std::string> title() override { return name; }
    std::optional<bool> enabled() override { return isEnabled; }
    bool press() override {
        // Counted before the outcome is known, so failed attempts show up too.
        ++presses;
        // Imitates an app that reaches its zoom limit with this press.
        if (disableAfterPress) isEnabled = false;
        return pressSucceeds;
    }

    std::vector<std::shared_ptr<MenuElement>> kids;
    std::optional<std::string> character;
    std::optional<int64_t> modifiers;
    std::optional<std::string> name;
    std::optional<bool> isEnabled;
    bool pressSucceeds = true;
    bool disableAfterPress = false;
    int presses = 0;
};

// isEnabled stays empty unless a test sets it, and the probe treats such an item as enabled.
std::shared_ptr<FakeMenuElement> item(std::optional<std::string> title, std::optional<std::string> character = {},
                                      std::optional<int64_t> modifiers = {}) {
    auto e = std::make_shared<FakeMenuElement>();
    e->name = std::move(title);
    e->character = std::move(character);
    e->modifiers = modifiers;
    return e;
}

// Menu bar → "View" → its menu → the items, as apps lay them out.
std::shared_ptr<FakeMenuElement> barWith(std::vector<std::shared_ptr<FakeMenuElement>> items, int extraLevels = 0) {
    auto menu = std::make_shared<FakeMenuElement>();
    for (auto& i : items) menu->kids.push_back(i);
    std::shared_ptr<FakeMenuElement> top = menu;
    // Each extra level wraps the menu in one more node. The item sits three levels below the bar
    // with 0 extra, four with 1 and five with 2.
    for (int i = 0; i < extraLevels; ++i) {
        auto wrap = std::make_shared<FakeMenuElement>();
        wrap->kids.push_back(top);
        top = wrap;
    }
    auto view = std::make_shared<FakeMenuElement>();
    view->kids.push_back(top);
    auto bar = std::make_shared<FakeMenuElement>();
    bar->kids.push_back(view);
    return bar;
}

class FakeMenus final : public MenuAccess {
public:
    std::shared_ptr<MenuElement> menuBar(int pid) override {
        // Counts requests for pids without a bar as well, so the tests can tell a failed lookup
        // from one that was not made.
        ++queries;
        auto it = bars.find(pid);
        return it == bars.end() ? nullptr : it->second;
    }
    std::map<int, std::shared_ptr<MenuElement>> bars;
    int queries = 0;
};

class ZoomMenuProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.setApplications(
            {{42, "org.example.a", "A", true}, {43, "org.example.b", "B", true}, {7, "own", "Own", true}});
        workspace.setFrontmost(42);
    }
    platform::TestClock clock{1000.0};
    platform::VirtualExecutor executor{clock};
    platform::SimWorkspace workspace;
    FakeMenus menus;
    // 7 is the probe's own process, listed in the workspace above so that a test can bring it to
    // the front.
    std::shared_ptr<ZoomMenuProbe> probe = ZoomMenuProbe::make({clock, executor, workspace, menus, 7});
};

TEST_F(ZoomMenuProbeTest, FindsItemsByShortcutFirstThenByTitle) {
    struct Case {
        std::shared_ptr<FakeMenuElement> element;
        bool zoomIn;   // found as Zoom In
        bool zoomOut;  // found as Zoom Out
    };
    // A shortcut counts when its modifier value is 0 or absent. With 1 the title decides, so
    // "Actual Size" on "=" is not found although "ZOOM IN" on the same key is. Titles match
    // regardless of case and also in Chinese, but a bare "Zoom" names no direction.
    const std::vector<Case> cases{
        {item("Bigger", "=", 0), true, false},
        {item("Whatever", "+", std::nullopt), true, false},
        {item("Smaller", "-", 0), false, true},
        {item("Actual Size", "=", 1), false, false},  // Shift + Command is no shortcut match
        {item("ZOOM IN", "=", 1), true, false},       // …and falls back to its title
        {item("zoom out", {}, {}), false, true},
        {item("放大", {}, {}), true, false},
        {item("缩小视图", {}, {}), false, true},
        {item("Zoom", {}, {}), false, false},
    };
    for (const auto& c : cases) {
        menus.bars[42] = barWith({c.element});
        const auto result = probe->query(42);
        // When neither direction is found the whole result is empty, so there is no pair of null
        // items to inspect.
        if (!c.zoomIn && !c.zoomOut) {
            EXPECT_FALSE(result.has_value()) << *c.element->name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << *c.element->name;
        EXPECT_EQ(result->up.item != nullptr, c.zoomIn) << *c.element->name;
        EXPECT_EQ(result->down.item != nullptr, c.zoomOut) << *c.element->name;
    }
    // A shortcut match wins over a later title match.
    auto byKey = item("Enlarge", "=", 0);
    auto byTitle = item("Zoom In", {}, {});
    menus.bars[42] = barWith({byKey, byTitle});
    EXPECT_EQ(probe->query(42)->up.item, byKey);
    EXPECT_FALSE(probe->query(-1).has_value());
}

TEST_F(ZoomMenuProbeTest, ItemsBelowFourLevelsAreNotFound) {
    // One extra level puts the item on the fourth level, the deepest that is still searched; two
    // put it on the fifth.
    menus.bars[42] = barWith({item("Zoom In")}, 1);
    EXPECT_TRUE(probe->query(42).has_value());
    menus.bars[42] = barWith({item("Zoom In")}, 2);
    EXPECT_FALSE(probe->query(42).has_value());
}

TEST_F(ZoomMenuProbeTest, RefreshStoresStatesAndANewPidResets) {
    auto in = item("Zoom In");
    in->isEnabled = false;
    menus.bars[42] = barWith({in, item("Zoom Out")});
    probe->refreshIfNeeded(true);
    executor.runUntilIdle();
    EXPECT_FALSE(probe->enabled(1));
    EXPECT_TRUE(probe->verifiedDisabled(1));
    // Zoom Out reports no enabled state, yet finding it is enough to make it verified and enabled.
    EXPECT_TRUE(probe->verified(-1));
    EXPECT_TRUE(probe->enabled(-1));
    // Not again within the gap.
    probe->refreshIfNeeded(false);
    executor.runUntilIdle();
    EXPECT_EQ(menus.queries, 1);
    workspace.setFrontmost(43);
    // Not forced and still inside the gap, but the new front pid overrides that. The old app's
    // states are dropped at once, before the queued query runs, so the disabled item of the first
    // app cannot block zooming in the second.
    probe->refreshIfNeeded(false);
    EXPECT_TRUE(probe->enabled(1));
    EXPECT_FALSE(probe->verified(1));
    executor.runUntilIdle();
    EXPECT_EQ(probe->lastPID(), 43);
    EXPECT_FALSE(probe->verified(1));  // B has no menu bar: unverified, enabled
    // The app's own process is never queried.
    workspace.setFrontmost(7);
    probe->refreshIfNeeded(true, 0);
    executor.runUntilIdle();
    // One query for pid 42 and one for pid 43; even a forced refresh adds none for pid 7.
    EXPECT_EQ(menus.queries, 2);
}

TEST_F(ZoomMenuProbeTest, SilentPressPressesEnabledItemsOnlyAndRetriesOnce) {
    auto in = item("Zoom In");
    in->disableAfterPress = true;
    auto out = item("Zoom Out");
    out->isEnabled = false;
    menus.bars[42] = barWith({in, out});
    std::vector<bool> results;
    probe->performSilentMenuZoom(1, [&](bool ok) { results.push_back(ok); });
    probe->performSilentMenuZoom(1, [&](bool ok) { results.push_back(ok); });
    probe->performSilentMenuZoom(-1, [&](bool ok) { results.push_back(ok); });
    executor.runUntilIdle();
    // The three requests are answered in order. The first press works and disables Zoom In, so the
    // second finds it disabled and fails without pressing; Zoom Out was disabled from the start.
    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(in->presses, 1);
    EXPECT_EQ(out->presses, 0);
    // Both states are known although the test has not asked for a refresh, so the press requests
    // record what they learn.
    EXPECT_TRUE(probe->verifiedDisabled(1));
    EXPECT_TRUE(probe->verifiedDisabled(-1));

    auto flaky = item("Zoom In");
    flaky->pressSucceeds = false;
    menus.bars[42] = barWith({flaky});
    // The probe still holds what it learned from the previous bar, so a refresh is forced to pick
    // up the new item.
    probe->refreshIfNeeded(true, 0);
    executor.runUntilIdle();
    probe->performSilentMenuZoom(1, [&](bool ok) { results.push_back(ok); });
    executor.runUntilIdle();
    // The first attempt plus a single retry; a press that keeps failing is not repeated further.
    EXPECT_EQ(flaky->presses, 2);
    EXPECT_FALSE(results.back());

    workspace.setFrontmost(std::nullopt);
    probe->performSilentMenuZoom(1, [&](bool ok) { results.push_back(ok); });
    EXPECT_FALSE(results.back());
}

}  // namespace
