/*
 * Follows a hotkey from its text to the run of an item, and checks the window grid used by modes
 * on the way. The center is built on simulated monitors, a test clock and a virtual executor, so
 * key events and runs happen only when the executor is drained, and time passes only through
 * clock.advance. Each run is recorded in `ran`, with the queue it ran on in `ranOnMain`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sim/SimGlobalHotkeys.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/HotkeyCenter.h"
#include "shortcuts/ModeLayout.h"
#include "shortcuts/ShortcutsCenterController.h"
#include "support/LogCapture.h"

namespace {

// Each modifier is one bit and a set is their OR: ⌘⇧ is 0x120000.
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kCapsLock = 0x10000;

TEST(ParseBindingTest, ReadsTheGlyphsAndTheANSIKey) {
    struct Case {
        const char* text;
        std::optional<HotkeyBinding> expected;
    };
    // Modifiers may come in any order or twice, and an upper-case letter adds no ⇧. A digit may
    // carry a sign as long as the value stays within 0 to 9: "+5" and "-0" pass, "-5" and "10"
    // don't. The four-modifier case uses one bit without a constant above: 0x1E0000 less 0x1A0000
    // leaves 0x40000 for ⌃.
    const Case cases[] = {
        {"⌥1", HotkeyBinding{18, kOption}},
        {" \t⌥1 ", HotkeyBinding{18, kOption}},
        {"⌥ 1", std::nullopt},
        {"⌘⇧a", HotkeyBinding{0, kCommand | kShift}},
        {"⇧⌘A", HotkeyBinding{0, kCommand | kShift}},
        {"⌘⌘⇧A", HotkeyBinding{0, kCommand | kShift}},
        {"⌥+5", HotkeyBinding{23, kOption}},
        {"⌥-0", HotkeyBinding{29, kOption}},
        {"⌥10", std::nullopt},
        {"⌥F1", std::nullopt},
        {"⌥-5", std::nullopt},
        {"a", HotkeyBinding{0, 0}},
        {"⌘⌥", std::nullopt},
        {"", std::nullopt},
        {"⌃⇧⌥⌘z", HotkeyBinding{6, 0x1E0000}},
        {"⌥1\n", std::nullopt},  // line breaks are not trimmed
        {"⌥7", HotkeyBinding{26, kOption}},
        {"⌥ab", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseBinding(c.text), c.expected) << c.text;
    }
}

TEST(ModeLayoutTest, CutsEqualCellsRowByRow) {
    // Two columns and two rows: 1440 / 2 = 720 wide and 875 / 2 = 437.5 high. The second row
    // starts at 25 + 437.5 = 462.5, so the area's own offset is kept.
    const auto four = ModeLayout::rects(4, {0, 25, 1440, 875}, 0);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], (platform::Rect{0, 25, 720, 437.5}));
    EXPECT_EQ(four[1], (platform::Rect{720, 25, 720, 437.5}));
    EXPECT_EQ(four[2], (platform::Rect{0, 462.5, 720, 437.5}));
    EXPECT_EQ(four[3], (platform::Rect{720, 462.5, 720, 437.5}));
    // The gap is taken out before dividing: (1000 - 10) / 2 = 495, and the second cell starts at
    // 495 + 10 = 505. No gap is left at the outer edges.
    const auto two = ModeLayout::rects(2, {0, 0, 1000, 800}, 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (platform::Rect{0, 0, 495, 800}));
    EXPECT_EQ(two[1], (platform::Rect{505, 0, 495, 800}));
    EXPECT_TRUE(ModeLayout::rects(0, {0, 0, 100, 100}, 0).empty());
    EXPECT_TRUE(ModeLayout::rects(3, {0, 0, 0, 100}, 0).empty());
    // The column count is the smallest one whose square holds n, and at least 1: 4 fits in 2 x 2,
    // 5 needs 3, 10 needs 4.
    const std::pair<int, int> columns[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}};
    for (auto [n, c] : columns) EXPECT_EQ(ModeLayout::columns(n), c) << n;
    // Five apps: three columns, two rows.
    const auto five = ModeLayout::rects(5, {0, 0, 900, 600}, 0);
    // Index 4 is row 1, column 1, hence x = 300 and y = 300. The cells of a short last row are not
    // widened.
    EXPECT_EQ(five[4], (platform::Rect{300, 300, 300, 300}));
}

class HotkeyCenterTest : public ::testing::Test {
protected:
    // The map is built before the monitors are installed, and the drain lets queued work finish,
    // so each test starts with an idle executor.
    HotkeyCenterTest() {
        center->rebuild(items());
        center->installMonitors();
        executor.runUntilIdle();
    }
    std::vector<ShortcutsCenterItem> items() {
        auto all = ShortcutsCenterController::presets();
        for (auto& item : all) {
            const auto& bindings = ShortcutsCenterController::defaultBindings();
            if (auto it = bindings.find(item.id); it != bindings.end()) item.binding = it->second;
        }
        ShortcutsCenterItem plain;
        plain.id = "plain";
        plain.name = "Plain";
        plain.kind = "shell";
        plain.binding = "q";
        all.push_back(plain);
        // The twin shares ⌥1 with the first preset and has to stay last: the first match must win
        // over it, and a test below removes it with pop_back.
        ShortcutsCenterItem twin = plain;
        twin.id = "twin";
        twin.name = "Twin";
        twin.binding = "⌥1";
        all.push_back(twin);
        return all;
    }
    // The key-down reaches the center on the main queue, as the monitors deliver it.
    void keyDown(uint16_t code, uint64_t flags) {
        executor.mainQueue().async([this, code, flags] { center->handleKeyDown({code, flags}); });
        executor.runUntilIdle();
    }

    // The order of these members matters: the executor is built from the clock, and the center
    // from both, the monitors and a callback that fills the two vectors.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    std::shared_ptr<platform::SimGlobalHotkeys> global = std::make_shared<platform::SimGlobalHotkeys>();
    std::shared_ptr<platform::SimGlobalHotkeys> local = std::make_shared<platform::SimGlobalHotkeys>(true);
    std::vector<std::string> ran;
    std::vector<bool> ranOnMain;
    std::shared_ptr<HotkeyCenter> center =
        HotkeyCenter::make({clock, executor, global, local, [this](const ShortcutsCenterItem& item) {
                                ran.push_back(item.id);
                                ranOnMain.push_back(executor.mainQueue().isCurrent());
                                return std::string("ok");
                            }});
};

TEST_F(HotkeyCenterTest, RepeatsWithin035sAreDroppedAndTheFirstMatchRunsOffTheMainQueue) {
    EXPECT_EQ(center->entryCount(), 8u);
    keyDown(18, kOption);  // at 0
    // A dropped press must not restart the wait. If the one at 0.34 did, the press at 0.36 would
    // come only 0.02 later and be dropped too.
    clock.advance(0.34);
    keyDown(18, kOption);  // 0.34 after: a repeat
    clock.advance(0.02);
    keyDown(18, kOption);                                                        // 0.36 after the first accepted one
    EXPECT_EQ(ran, (std::vector<std::string>{"builtin.work", "builtin.work"}));  // never "twin"
    EXPECT_EQ(ranOnMain, (std::vector<bool>{false, false}));
    EXPECT_EQ(log.count("快捷指令中心：热键命中 → 工作模式"), 2u);
    // Caps Lock is masked: ⌥2 with Caps Lock on is still ⌥2.
    keyDown(19, kOption | kCapsLock);
    EXPECT_EQ(ran.back(), "builtin.study");
}

TEST_F(HotkeyCenterTest, AKeyDownThatMatchesNothingStillStampsTheRepeatRule) {
    keyDown(18, kCommand);  // no item: stamped anyway
    clock.advance(0.1);
    keyDown(18, kCommand);
    keyDown(19, kOption);
    EXPECT_EQ(ran, (std::vector<std::string>{"builtin.study"}));
    // A different modifier set is another key.
    clock.advance(0.1);
    // Modifiers are compared as a whole set: the extra ⇧ makes this press miss the ⌥2 item.
    keyDown(19, kOption | kShift);
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(HotkeyCenterTest, GrabsFollowTheMapAndPlainKeysStayLocal) {
    // "q" has no ⌘ ⌥ ⌃: not grabbed, one line says so; ⌥1 of both items is one grab.
    const auto chords = global->chords();
    // Eight entries, less "q" and less the second ⌥1, leave six grabs.
    EXPECT_EQ(chords.size(), 6u);
    EXPECT_EQ(std::count(chords.begin(), chords.end(), platform::HotkeyChord{12, 0}), 0);
    EXPECT_EQ(log.countContaining("热键「q」（Plain）没有 ⌘ ⌥ ⌃"), 1u);
    EXPECT_EQ(log.count("快捷指令中心：全局快捷键监听已装（global=true local=true）"), 1u);
    // The local monitor still sees "q" in our own windows.
    EXPECT_TRUE(local->press(12, 0));
    // A press only queues the key event; the item runs when the executor is drained.
    executor.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"plain"}));
    // Rebound: ⌥1 goes, ⌥7 comes.
    auto changed = items();
    changed[0].binding = "⌥7";
    // With the twin still in the list, ⌥1 would stay grabbed and the check on the old chord would
    // fail.
    changed.pop_back();
    // A rebuild after installMonitors has to renew the grabs by itself, since nothing installs the
    // monitors again.
    center->rebuild(changed);
    EXPECT_FALSE(global->press(18, kOption));
    EXPECT_TRUE(global->press(26, kOption));
    executor.runUntilIdle();
    EXPECT_EQ(ran.back(), "builtin.work");
}

TEST(HotkeyCenterAbsentTest, WithoutAGlobalMonitorTheLogSaysWhy) {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    // Both monitors may be null and the run callback empty; installing then does no more than log
    // which ones are absent.
    auto center = HotkeyCenter::make({clock, executor, nullptr, nullptr, {}});
    center->installMonitors();
    executor.runUntilIdle();
    EXPECT_EQ(log.count("快捷指令中心：全局快捷键监听已装（global=false local=false） —— ⚠️ "
                        "全局监视器没装上，多半是缺辅助功能授权"),
              1u);
}

}  // namespace
