/*
 * Drives InputSourceSwitcher against scripted sources and a recording key sink. A toggle asks the
 * system to select a target, polls until the current source has really changed, and falls back to
 * a posted Control-Space only if it has not and trust is granted. Tests script the sources first,
 * then toggle, then check selections or strokes, time slept and log lines.
 */
#include <gtest/gtest.h>

#include "input/system/InputSourceSwitcher.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/ScriptedInputSources.h"
#include "support/LogCapture.h"

namespace {

using Source = platform::InputSourceDescription;

// The two flags say whether a source types ASCII and whether it can be selected. kHidden has
// neither, so here it can be current but is not a target.
const Source kUS{"us", "English (US)", true, true};
const Source kABC{"abc", "ABC", true, true};
const Source kPinyin{"pinyin", "Pinyin", false, true};
const Source kKana{"kana", "Kana", false, true};
const Source kHidden{"hidden", "Palette", false, false};

class InputSourceSwitcherTest : public ::testing::Test {
protected:
    // The lambdas look at trusted and slept when called, so a test can change trust between
    // toggles and waiting costs no real time.
    InputSourceSwitcher switcher{{sources, keys, [this] { return trusted; }, [this](double s) { slept += s; }}};
    platform::ScriptedInputSources sources;
    platform::RecordingKeyEventSink keys;
    LogCapture log;
    bool trusted = true;
    double slept = 0;
};

TEST_F(InputSourceSwitcherTest, ChoosesTheOtherKindOrTheNextSource) {
    struct Row {
        std::vector<Source> enabled;
        std::optional<std::string> current;
        std::optional<std::string> target;
    };
    const std::vector<Row> rows = {
        {{kUS, kPinyin}, "us", "pinyin"},
        {{kUS, kPinyin}, "pinyin", "us"},
        {{kUS, kABC}, "us", "abc"},                  // no non-ASCII source: the next one
        {{kUS}, "us", std::nullopt},                 // nothing to switch to
        {{kPinyin, kUS, kHidden}, "hidden", "us"},   // current not a candidate: first ASCII one
        {{kPinyin, kUS}, std::nullopt, "us"},        // current unreadable: first ASCII one
        {{kPinyin, kKana}, std::nullopt, "pinyin"},  // no ASCII at all: the first of all
        {{}, "us", std::nullopt},
    };
    for (const auto& row : rows) {
        platform::ScriptedInputSources scripted;
        scripted.setSources(row.enabled);
        scripted.setCurrent(row.current);
        InputSourceSwitcher s{{scripted, keys, [] { return true; }, [](double) {}}};
        EXPECT_EQ(s.toggle(), row.target.has_value()) << row.current.value_or("-");
        const auto picked = scripted.selections();
        if (row.target) {
            EXPECT_EQ(picked, std::vector<std::string>{*row.target});
        } else {
            EXPECT_TRUE(picked.empty());
        }
    }
    // All rows share the fixture's log. Two of them start from us without a target: kUS alone and
    // the empty list.
    EXPECT_EQ(
        log.countContaining(
            "输入法：找不到可切换的目标输入源（当前=us）——请确认 系统设置 → 键盘 → 输入法 里同时启用了英文与中文"),
        2u)
        << log.dump();
    EXPECT_EQ(log.countContaining("输入法：TIS 切换成功：us → pinyin"), 1u);
}

TEST_F(InputSourceSwitcherTest, FallsBackToControlSpaceOnlyWithTrust) {
    sources.setSources({kUS, kPinyin});
    sources.setCurrent("us");
    // Selection now reports status 0 yet changes nothing, so success has to be judged by reading
    // the current source back.
    sources.setIgnoresSelection(true);
    trusted = false;
    EXPECT_FALSE(switcher.toggle());
    EXPECT_TRUE(keys.strokes().empty());
    EXPECT_NEAR(slept, 0.1, 1e-9) << "ten waits of 10 ms";
    EXPECT_EQ(log.countContaining("TIS 未生效（status=0），且未获辅助功能授权，无法回退 ⌃Space"), 1u);

    trusted = true;
    slept = 0;
    sources.setSelectStatus(-50);
    EXPECT_FALSE(switcher.toggle());
    // Space (49) goes down with the Control flag 0x40000 and comes up with no flags, so Control is
    // not left set.
    EXPECT_EQ(keys.strokes(), (std::vector<platform::KeyStroke>{{49, true, 0x40000}, {49, false, 0}}));
    EXPECT_NEAR(slept, 0.2, 1e-9);
    EXPECT_EQ(log.countContaining("两条通道都没能切换输入源（TIS status=-50；⌃Space 无响应）。当前仍为 us"), 1u)
        << log.dump();

    // Control-Space takes effect a few reads later.
    keys.clear();
    // The 13 reads must outlast those made before the keys are posted; otherwise the change would
    // be credited to the selection and no stroke would appear.
    sources.changeLater("pinyin", 13);
    EXPECT_TRUE(switcher.toggle());
    EXPECT_EQ(keys.strokes().size(), 2u);
    EXPECT_EQ(log.countContaining("⌃Space 兜底生效：us → pinyin"), 1u) << log.dump();
}

TEST_F(InputSourceSwitcherTest, ReportsTheCurrentSourceToTheTablet) {
    sources.setSources({kUS, kKana, kHidden});
    sources.setCurrent("kana");
    EXPECT_EQ(switcher.currentInputSourceInfo(), (InputSourceInfo{true, "Kana"})) << "any non-ASCII source";
    sources.setCurrent("hidden");
    EXPECT_EQ(switcher.currentInputSourceInfo(), (InputSourceInfo{true, "Palette"})) << "selectable or not";
    sources.setCurrent("gone");
    EXPECT_EQ(switcher.currentInputSourceInfo(), (InputSourceInfo{false, "?"}));
    sources.setCurrent("us");
    // Kana is selectable and still gets two false flags, so neither flag in the tuple reports
    // selectability.
    EXPECT_EQ(switcher.snapshot(),
              (std::vector<std::tuple<std::string, bool, bool>>{
                  {"English (US)", true, true}, {"Kana", false, false}, {"Palette", false, false}}));
}

}  // namespace
