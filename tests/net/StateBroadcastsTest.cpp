/*
 * Checks when the Mac's cursor, input source, volume and modifier state go out to a tablet, and
 * when a reading is held back. The fixture hands the broadcaster fakes to read from and a send
 * function that appends to `sent`. A test changes a fake, drives the executor and counts the
 * messages of one kind; queued work and timers stand still in between. A new reading is compared
 * with the last one remembered, which some tests read or overwrite to set the base for the next
 * comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "net/MacStateBroadcasts.h"
#include "platform/sim/FixedModifierState.h"
#include "platform/sim/SimModifierEventMonitor.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

using Kind = LumaroMessage::Kind;

// An empty `value` stands for having no device to read. `set` ignores its level, so the reading
// changes only when a test assigns it.
struct FakeVolume final : SystemVolumeServiceSeam {
    std::optional<VolumeState> value;
    std::optional<VolumeState> set(float) override { return value; }
    std::optional<VolumeState> current() override { return value; }
};

struct FakeSources final : InputSourceSwitcherSeam {
    InputSourceInfo info{false, "ABC"};
    void toggleChineseEnglish() override {}
    InputSourceInfo currentInputSourceInfo() override { return info; }
};

// The callbacks read `connected` and `cursor` at each call, so a test can change them after
// construction. `broadcasts` comes last because its initialiser uses the members above it.
class StateBroadcastsTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    bool connected = true;
    std::optional<std::pair<float, float>> cursor;
    std::vector<LumaroMessage> sent;
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::shared_ptr<platform::FixedModifierState> modifiers = std::make_shared<platform::FixedModifierState>();
    std::shared_ptr<platform::SimModifierEventMonitor> monitor = std::make_shared<platform::SimModifierEventMonitor>();
    std::shared_ptr<MacStateBroadcasts> broadcasts = MacStateBroadcasts::make(
        {clock, executor, [this] { return connected; }, [this](const LumaroMessage& m) { sent.push_back(m); },
         [this] { return cursor; }, volume, sources, modifiers, monitor});

    // Copies rather than removes: `sent` is left as it is, so counts run over the whole test and
    // an index counts from the first message of that kind.
    std::vector<LumaroMessage> take(Kind kind) {
        std::vector<LumaroMessage> out;
        for (const auto& m : sent) {
            if (m.kind() == kind) out.push_back(m);
        }
        return out;
    }
    void startAll() {
        broadcasts->startCursorBroadcast();
        broadcasts->startInputSourceBroadcast();
        broadcasts->startVolumeBroadcast();
        broadcasts->startModifierBroadcast();
        executor.runUntilIdle();
    }
};

TEST_F(StateBroadcastsTest, CursorStepOfExactlyTheThresholdWaitsForTheRefresh) {
    cursor = std::pair{0.5f, 0.5f};
    broadcasts->startCursorBroadcast();
    executor.runUntilIdle();
    ASSERT_EQ(take(Kind::cursorPosition).size(), 1u);

    // 0.5 + 0.002 in float lands a hair under the step, as the threshold is "more than".
    cursor = std::pair{0.5f + 0.002f, 0.5f};
    const float dx = std::fabs(cursor->first - 0.5f);
    ASSERT_LE(dx, MacStateBroadcasts::kCursorStep);
    // At 0.34 s the step is too small and the refresh is not yet due. Then 0.34 + 0.04 = 0.38 s
    // passes 0.35 s, and the position goes out without a further move.
    executor.advance(0.34);
    EXPECT_EQ(take(Kind::cursorPosition).size(), 1u);
    executor.advance(0.04);  // past 0.35 s since the first
    ASSERT_EQ(take(Kind::cursorPosition).size(), 2u);
    EXPECT_EQ(*take(Kind::cursorPosition)[1].as<CursorPosition>(), (CursorPosition{0.502f, 0.5f}));

    cursor = std::pair{0.51f, 0.5f};
    executor.advance(MacStateBroadcasts::kCursorInterval);
    EXPECT_EQ(take(Kind::cursorPosition).size(), 3u);

    // Unreadable: nothing sent and nothing forgotten.
    cursor.reset();
    executor.advance(1.0);
    EXPECT_EQ(take(Kind::cursorPosition).size(), 3u);
    EXPECT_FLOAT_EQ(broadcasts->remembered().cursor().x, 0.51f);
}

TEST_F(StateBroadcastsTest, NothingButModifiersAndTheStartVolumeWhileNotConnected) {
    connected = false;
    cursor = std::pair{0.1f, 0.2f};
    volume->value = VolumeState{0.4f, false};
    startAll();
    // No monitor event is emitted here, so the change has to be found by reading the flags as time
    // passes, connected or not.
    modifiers->setFlags(0x20000);
    executor.advance(3.0);
    volume->value = VolumeState{0.9f, true};
    sources->info = {true, "Pinyin"};
    executor.advance(3.0);
    EXPECT_TRUE(take(Kind::cursorPosition).empty());
    EXPECT_TRUE(take(Kind::inputSource).empty());
    // The reading at start goes out regardless; later ones wait for a connection.
    ASSERT_EQ(take(Kind::volumeState).size(), 1u);
    EXPECT_EQ(*take(Kind::volumeState)[0].as<VolumeState>(), (VolumeState{0.4f, false}));
    ASSERT_EQ(take(Kind::modifierState).size(), 1u);
    EXPECT_EQ(*take(Kind::modifierState)[0].as<uint32_t>(), 0x20000u);
}

TEST_F(StateBroadcastsTest, InputSourceSendsOnlyAChineseChange) {
    broadcasts->startInputSourceBroadcast();
    ASSERT_EQ(take(Kind::inputSource).size(), 1u);  // the run at start
    // The name differs but the Chinese flag is still false, so nothing is sent. Once the flag
    // turns true, the message carries the new name too.
    sources->info = {false, "German"};
    executor.advance(2.0);
    EXPECT_EQ(take(Kind::inputSource).size(), 1u);
    sources->info = {true, "Pinyin"};
    executor.advance(1.0);
    ASSERT_EQ(take(Kind::inputSource).size(), 2u);
    EXPECT_EQ(*take(Kind::inputSource)[1].as<InputSourceInfo>(), (InputSourceInfo{true, "Pinyin"}));
    executor.advance(3.0);
    EXPECT_EQ(take(Kind::inputSource).size(), 2u);
}

TEST_F(StateBroadcastsTest, VolumeSendsAStepOfTheThresholdAndNaN) {
    volume->value = VolumeState{0.5f, false};
    broadcasts->startVolumeBroadcast();
    executor.runUntilIdle();
    ASSERT_EQ(take(Kind::volumeState).size(), 1u);
    struct Row {
        float level;
        bool sends;
    };
    float base = 0.5f;
    // The unsent first row leaves 0.5 remembered, so the second is measured from there too: 0.5019
    // is within the step, 0.502001 beyond it. NaN needs care, because "difference greater than the
    // step" is false for it and would hold it back.
    for (const Row row : {Row{base + 0.0019f, false}, Row{base + 0.002f + 1e-6f, true},
                          Row{std::numeric_limits<float>::quiet_NaN(), true}}) {
        const size_t before = take(Kind::volumeState).size();
        volume->value = VolumeState{row.level, false};
        executor.advance(1.0);
        EXPECT_EQ(take(Kind::volumeState).size(), before + (row.sends ? 1 : 0)) << row.level;
        // Puts the base back after a send, so that the next row is compared with 0.5 and the mute
        // check below differs in the mute flag alone.
        if (row.sends) broadcasts->remembered().setVolume({base, false});
    }
    // A mute change alone is a change; no device keeps the last values.
    volume->value = VolumeState{base, true};
    executor.advance(1.0);
    EXPECT_EQ(take(Kind::volumeState).size(), 4u);
    volume->value.reset();
    executor.advance(2.0);
    EXPECT_EQ(take(Kind::volumeState).size(), 4u);
    EXPECT_EQ(broadcasts->remembered().volume(), (VolumeState{base, true}));
}

TEST_F(StateBroadcastsTest, GlobeKeySetsThenClearsItsBitAndOtherKeysSendNothing) {
    broadcasts->startModifierBroadcast();
    executor.runUntilIdle();
    ASSERT_EQ(monitor->installs(), 1);
    using Type = platform::ModifierEvent::Type;
    // The third field is the key code. Code 255 sets 0x200 on key down and clears it on key up,
    // while 12 sends no word at all.
    monitor->emit({Type::keyDown, 0, 12});
    executor.runUntilIdle();
    EXPECT_TRUE(take(Kind::modifierState).empty());
    monitor->emit({Type::keyDown, 0, 255});
    executor.runUntilIdle();
    monitor->emit({Type::keyUp, 0, 255});
    executor.runUntilIdle();
    monitor->emit({Type::flagsChanged, 0x40000 | 0x1 /* not a modifier bit */, 0});
    executor.runUntilIdle();
    const auto words = take(Kind::modifierState);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(*words[0].as<uint32_t>(), 0x200u);
    EXPECT_EQ(*words[1].as<uint32_t>(), 0u);
    EXPECT_EQ(*words[2].as<uint32_t>(), 0x40000u);
}

TEST_F(StateBroadcastsTest, SecondStartAddsNoTimerAndANewLinkGetsCurrentValues) {
    cursor = std::pair{0.3f, 0.3f};
    volume->value = VolumeState{0.5f, false};
    startAll();
    // A timer added by the repeated start would raise this count.
    const size_t pending = executor.pendingCount();
    startAll();
    EXPECT_EQ(executor.pendingCount(), pending);
    EXPECT_EQ(monitor->installs(), 1);
    executor.advance(1.0);
    const size_t sources = take(Kind::inputSource).size();
    const size_t volumes = take(Kind::volumeState).size();
    ASSERT_EQ(sources, 1u);
    ASSERT_EQ(volumes, 1u);

    // A second tablet connects: without forgetting, it would wait for the next change.
    broadcasts->noteLinkCameUp();
    // The cursor is only checked for growth, since its 0.35 s refresh sends within the second
    // anyway. The other two send again only because their last values were forgotten.
    const size_t cursors = take(Kind::cursorPosition).size();
    executor.advance(1.0);
    EXPECT_EQ(take(Kind::inputSource).size(), 2u);
    EXPECT_EQ(take(Kind::volumeState).size(), 2u);
    EXPECT_GT(take(Kind::cursorPosition).size(), cursors);
}

}  // namespace
