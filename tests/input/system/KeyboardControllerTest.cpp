/*
 * Feeds HID key transitions to KeyboardController on a virtual clock and checks the strokes it
 * posts, the repeats it schedules and the lines it logs. A transition passes the trust check and
 * the breaker before it is posted, and held keys and modifier flags are remembered for later
 * releases and repeats. Tests send keys with key or tap, move time with advance, and collect with
 * take, which returns only the strokes since the previous take. Work queued by releaseAll or the
 * modifier sweep needs runUntilIdle before its strokes are read.
 */
#include <regex>

#include "input/system/KeyboardFixture.h"

namespace {

using KC = KeyboardController;
// These are HID usages, as the tablet sends them. Expected strokes hold Mac key codes instead: kA
// is posted as 0, kB as 11 and kH as 4.
constexpr uint16_t kA = 0x04, kB = 0x05, kH = 0x0B, kLeftShift = 0xE1, kRightShift = 0xE5, kEscape = 0x29;
constexpr uint16_t kCapsLock = 0x39, kPrintScreen = 0x46;

TEST(KeyTablesTest, MapsTheDocumentedUsagesAndNothingElse) {
    EXPECT_EQ(KC::hidToCGCount(), 108u);
    // A code of -1 stands for no mapping. The unmapped rows probe the edges of mapped runs: 0x31
    // and 0x33 map but 0x32 between them does not, and 0x6F is the last before 0x70. Key code 0 is
    // a real key, so a missing mapping must be an empty optional and not zero.
    const std::vector<std::pair<uint16_t, int>> rows = {
        {0x04, 0},  {0x1D, 6},  {0x1E, 18},  {0x27, 29},  {0x28, 36},  {0x29, 53},  {0x2C, 49},  {0x31, 42},
        {0x33, 41}, {0x38, 44}, {0x39, 57},  {0x3A, 122}, {0x45, 111}, {0x4A, 115}, {0x52, 126}, {0x53, 71},
        {0x63, 65}, {0x67, 81}, {0x68, 105}, {0x6F, 90},  {0xE0, 59},  {0xE7, 54},  {0x32, -1},  {0x46, -1},
        {0x49, -1}, {0x64, -1}, {0x66, -1},  {0x70, -1},  {0xE8, -1},  {0x00, -1}};
    for (const auto& [usage, code] : rows) {
        const auto mapped = KC::hidToCG(usage);
        if (code < 0) {
            EXPECT_FALSE(mapped) << std::hex << usage;
        } else {
            EXPECT_EQ(mapped, std::optional<uint16_t>(static_cast<uint16_t>(code))) << std::hex << usage;
        }
    }
    EXPECT_EQ(KC::modifierFlag(0xE0), 0x40000u);
    EXPECT_EQ(KC::modifierFlag(0xE5), 0x20000u);
    EXPECT_EQ(KC::modifierFlag(0xE6), 0x80000u);
    EXPECT_EQ(KC::modifierFlag(0xE3), 0x100000u);
    EXPECT_EQ(KC::modifierFlag(0x04), 0u);
    // 0x1E0000 is the sum of the four modifier bits 0x20000, 0x40000, 0x80000 and 0x100000. The
    // symbols come out in a fixed order, whichever bits are set.
    EXPECT_EQ(KC::flagsDescription(0x1E0000), "⌘⌥⌃⇧");
    EXPECT_EQ(KC::flagsDescription(0x20000 | 0x100000), "⌘⇧");
    EXPECT_EQ(KC::flagsDescription(0), "");
    for (uint16_t u : {0xE0, 0xE7, 0x29, 0x3A, 0x45, 0x68, 0x6F}) EXPECT_FALSE(KC::isRepeatable(u)) << u;
    for (uint16_t u : {0x04, 0x28, 0x2A, 0x2C, 0x4C, 0x4F, 0x52, 0x59}) EXPECT_TRUE(KC::isRepeatable(u)) << u;
}

TEST(KeyTablesTest, RepeatPreferencesConvertAndClamp) {
    struct Row {
        std::optional<double> ticks;
        double initial;
        double interval;
    };
    // A tick is 1/60 s. The delay is clamped to 0.2–1.0 s and the interval to 0.025–0.12 s: 15
    // ticks give a delay of 0.25 s, but as an interval the same 0.25 s is cut to 0.12 s. An absent
    // value gives 0.5 s and 0.05 s.
    const std::vector<Row> rows = {{10, 0.2, 0.12},    {15, 0.25, 0.12}, {120, 1.0, 0.12},         {1, 0.2, 0.025},
                                   {2, 0.2, 2.0 / 60}, {12, 0.2, 0.12},  {std::nullopt, 0.5, 0.05}};
    for (const auto& row : rows) {
        EXPECT_NEAR(KC::initialRepeatDelayFrom(row.ticks), row.initial, 1e-9);
        EXPECT_NEAR(KC::repeatIntervalFrom(row.ticks), row.interval, 1e-9);
    }
}

using KeyboardControllerTest = KeyboardFixture;

TEST_F(KeyboardControllerTest, RepeatPreferencesComeFromTheSettingsThenTheSystemThenTheDefaults) {
    struct Row {
        nlohmann::json initial, repeat;
        std::optional<platform::KeyRepeatRate> system;
        double delay, interval;
    };
    // Delay and interval are looked up separately. In the last row the delay comes from the
    // settings, 24/60 = 0.4 s, while the missing interval comes from the system rate, 2/60 s.
    const std::vector<Row> rows = {
        {15, 3, std::nullopt, 0.25, 0.05},
        {10, 1, std::nullopt, 0.2, 0.025},
        {120, 12, std::nullopt, 1.0, 0.12},
        {"15", "3", std::nullopt, 0.5, 0.05},  // text counts as absent
        {nullptr, nullptr, platform::KeyRepeatRate{30, 6}, 0.5, 0.1},
        {24, nullptr, platform::KeyRepeatRate{30, 2}, 0.4, 2.0 / 60},
    };
    for (const auto& row : rows) {
        platform::MemorySettings settings;
        if (!row.initial.is_null()) settings.set("InitialKeyRepeat", row.initial);
        if (!row.repeat.is_null()) settings.set("KeyRepeat", row.repeat);
        platform::RecordingKeyEventSink keys;
        keys.setSystemRepeatRate(row.system);
        auto k = KC::make({clock, executor, keys, systemFlags, settings, [] { return true; }, {}, {}, {}, {}});
        EXPECT_NEAR(k->initialRepeatDelay(), row.delay, 1e-9) << row.initial;
        EXPECT_NEAR(k->repeatInterval(), row.interval, 1e-9) << row.repeat;
    }
}

TEST_F(KeyboardControllerTest, TheBreakerTripsOnTheFortiethAndReleasesEverything) {
    key(kLeftShift, true);
    for (int i = 0; i < 38; ++i) key(kB, true);  // 39 transitions so far
    EXPECT_EQ(downsOf(11), 38u);
    take();
    key(kA, true);  // the 40th
    const auto released = take();
    EXPECT_EQ(downsOf(0), 0u) << "the 40th is not posted";
    // B went down 38 times without a key-up but counts as one held key, so with left Shift there
    // are two releases.
    ASSERT_EQ(released.size(), 2u);
    for (const auto& s : released) EXPECT_FALSE(s.isDown);
    EXPECT_EQ(
        lines(
            "⌨️ 键盘：⚠️ 熔断触发（1.0s 内 40+ 次）⇒ 已停止注入并释放所有按住的键，冷却 2.0s")
            .size(),
        1u);

    executor.advanceTo(start + 1.9);
    key(kA, true);
    EXPECT_TRUE(take().empty()) << "1.9 s after the trip: still open";
    executor.advanceTo(start + 2.0);
    key(kA, true);
    // The flags are 0 although the tablet never sent a key-up for left Shift: the trip cleared our
    // modifier state too. The key dropped at 1.9 s did not extend the cooldown.
    EXPECT_EQ(take(), (std::vector<Stroke>{{0, true, 0}})) << "2.0 s after the trip: closed again";
}

// The first window opens with A at 0 s and takes 38 more transitions between 0.9 s and 0.995 s, 39
// in all. The next opens at 1.0 s and takes another 39. Each stays one short of the limit, whereas
// a sliding window would see 77 within 0.2 s and trip.
TEST_F(KeyboardControllerTest, BreakerWindowsAreFixedNotSliding) {
    key(kA, true);
    executor.advanceTo(start + 0.9);
    for (int i = 0; i < 38; ++i) {
        key(kB, i % 2 == 0);
        advance(0.0025);
    }
    executor.advanceTo(start + 1.0);
    for (int i = 0; i < 39; ++i) {
        key(kH, i % 2 == 0);
        advance(0.0025);
    }
    size_t hPosts = 0;
    for (const auto& s : sink.strokes()) hPosts += s.keyCode == 4 ? 1 : 0;
    EXPECT_EQ(hPosts, 39u);
    EXPECT_TRUE(lines("熔断触发").empty());
}

TEST_F(KeyboardControllerTest, ConsumedEscapePostsOnlyItsKeyUp) {
    // The key-down is swallowed, yet the key still enters the held set, which is why releaseAll
    // has something to let go of.
    escapeConsumed = true;
    key(kEscape, true);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(wakeNotes, 0);
    controller()->releaseAll();
    executor.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<Stroke>{{53, false, 0}})) << "it was held";
    key(kEscape, false);
    EXPECT_EQ(take(), (std::vector<Stroke>{{53, false, 0}})) << "a key-up is posted even for a key not held";
}

TEST_F(KeyboardControllerTest, EitherShiftUpClearsTheSharedBit) {
    key(kLeftShift, true);
    key(kRightShift, true);
    // Both Shift keys share one flag bit and their holders are not counted. Right Shift is still
    // down here, but A goes out with flags 0.
    key(kLeftShift, false);
    tap(kA);
    EXPECT_EQ(take(), (std::vector<Stroke>{
                          {56, true, kShift}, {60, true, kShift}, {56, false, 0}, {0, true, 0}, {0, false, 0}}));
}

TEST_F(KeyboardControllerTest, UntrustedKeysAreDroppedButCapsLockStillSwitches) {
    trusted = false;
    tap(kA);
    // Usage 0x39 has a key code, yet here it is counted in toggles and not posted. Acting on the
    // key-up as well would switch straight back.
    key(kCapsLock, true);
    key(kCapsLock, false);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(toggles, 1) << "on the main queue, key-down only";
    trusted = true;
    tap(kPrintScreen);
    EXPECT_TRUE(take().empty()) << "unmapped";
}

TEST_F(KeyboardControllerTest, StuckModifiersHealAfterOneAndAHalfSecondsAndTwoKeys) {
    systemFlags.setFlags(kShift);
    tap(kA);  // first seen now
    advance(2.0);
    tap(kA);  // one ordinary key since
    advance(5.0);
    const auto before = take();
    // Key code 55 is the first of the four key-ups posted by a heal, so its absence shows that
    // none took place.
    for (const auto& s : before) EXPECT_NE(s.keyCode, 55) << "one key is not enough however long";
    tap(kA);  // the second
    const auto healed = take();
    ASSERT_GE(healed.size(), 4u);
    // The heal comes before the stroke of the key that set it off, so that key is typed with the
    // modifiers already let go.
    EXPECT_EQ(std::vector<Stroke>(healed.begin(), healed.begin() + 4),
              (std::vector<Stroke>{{55, false, 0}, {58, false, 0}, {59, false, 0}, {56, false, 0}}));
    EXPECT_EQ(
        lines(
            "⌨️ 键盘：系统修饰键卡住（⇧）但我们这边没按 ⇒ 已补发四颗修饰键的 keyUp")
            .size(),
        1u);

    // Two quick keys before 1.5 s have passed heal nothing.
    systemFlags.setFlags(0x40000);
    // Three taps are enough keys, but the clock stands still between them, so the time condition
    // is what holds the heal back.
    tap(kA);
    tap(kA);
    tap(kA);
    for (const auto& s : take()) EXPECT_NE(s.keyCode, 55);
}

TEST_F(KeyboardControllerTest, HeldKeysRepeatOnTheDefaultsStopAtTheValveAndPostTheirKeyUp) {
    key(kA, true);
    advance(0.49);
    EXPECT_EQ(downsOf(0), 1u);
    advance(0.011);
    EXPECT_EQ(downsOf(0), 2u) << "first repeat at 0.5 s";
    advance(0.05);
    EXPECT_EQ(downsOf(0), 3u);
    EXPECT_EQ(wakeNotes, 3) << "every posted key-down notes remote input";
    advance(12.0);
    const auto strokes = sink.posted();
    for (const auto& p : strokes) EXPECT_LE(p.at, 10.0 + 1e-6) << "nothing after the valve";
    // One press, a first repeat at 0.5 s and 9.5 / 0.05 = 190 more up to the valve make 192. The
    // tolerance allows for a tick falling on either side of the limit.
    EXPECT_NEAR(static_cast<double>(downsOf(0)), 1 + 1 + (10.0 - 0.5) / 0.05, 1.5);
    EXPECT_EQ(lines("[KeyTrace] repeat ⚠️安全阀超时停 hid=•• 已持续 10.").size(), 1u) << log.dump();
    take();
    // The valve ends only the repeating; the tablet's own key-up must still go out afterwards.
    key(kA, false);
    EXPECT_EQ(take(), (std::vector<Stroke>{{0, false, 0}}));
}

TEST_F(KeyboardControllerTest, ASecondKeyDownRestartsTheDelayAndShiftJoinsARunningRepeat) {
    key(kA, true);
    advance(0.3);
    key(kA, true);  // again, without a key-up
    // The clock is now at 0.75 s. The first press would have repeated at 0.5 s, but the second, at
    // 0.3 s, moved that to 0.8 s, so the count is just the two presses.
    advance(0.45);
    EXPECT_EQ(downsOf(0), 2u) << "the delay started over";
    advance(0.06);
    EXPECT_EQ(downsOf(0), 3u);
    EXPECT_EQ(lines("⚠️重复keydown(上次未抬起)").size(), 1u);
    key(kLeftShift, true);
    take();
    advance(0.05);
    // A repeat takes the modifier flags of the moment it fires, not those of the original
    // key-down.
    EXPECT_EQ(take(), (std::vector<Stroke>{{0, true, kShift}}));
    key(kA, false);
    advance(1.0);
    EXPECT_EQ(take(), (std::vector<Stroke>{{0, false, kShift}})) << "no repeat after the key-up";
}

TEST_F(KeyboardControllerTest, ReleaseAllLetsGoOfEveryHeldKeyOnce) {
    key(kLeftShift, true);
    key(kA, true);
    take();
    controller()->releaseAll();
    executor.runUntilIdle();
    auto released = take();
    std::sort(released.begin(), released.end(), [](auto& l, auto& r) { return l.keyCode < r.keyCode; });
    EXPECT_EQ(released.size(), 2u);
    for (const auto& s : released) EXPECT_FALSE(s.isDown);
    advance(1.0);
    controller()->releaseAll();
    executor.runUntilIdle();
    EXPECT_TRUE(take().empty()) << "nothing held, no repeat left";
    EXPECT_EQ(lines("[KeyTrace] releaseAll 释放 2 键 [••,0xE1]").size(), 1u) << log.dump();
}

TEST_F(KeyboardControllerTest, TheSweepLetsGoOfTheFourModifiersWithoutTouchingOurOwn) {
    key(kLeftShift, true);
    take();
    controller()->sweepModifiersAfterShortcut();
    executor.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<Stroke>{{55, false, 0}, {58, false, 0}, {59, false, 0}, {56, false, 0}}));
    tap(kA);
    // The sweep posts key-ups to the system but leaves our own flags alone, so a Shift still held
    // on the tablet goes on applying to the next key.
    EXPECT_EQ(take().front(), (Stroke{0, true, kShift}));
}

TEST_F(KeyboardControllerTest, NoTraceLineNamesACharacterKey) {
    const std::vector<uint16_t> typed = {0x04, 0x0B, 0x1E, 0x27, 0x2C, 0x2D, 0x38, 0x54, 0x59, 0x63, 0x67, 0x46};
    // Thirteen key-downs now and fourteen transitions 0.6 s later make 27 in the first one-second
    // window, under the breaker's 40. A much longer typed list would trip it and the later keys
    // would not be posted.
    key(kLeftShift, true);
    for (uint16_t u : typed) key(u, true);
    advance(0.6);
    for (uint16_t u : typed) key(u, false);
    key(0x05, true);
    key(0x28, true);
    advance(0.6);
    controller()->releaseAll();
    executor.runUntilIdle();
    tap(0x4F);
    tap(0x2A);

    // A masked usage is written as hid=•• and does not match, so each match is a usage named in
    // clear and must be one that isNamedInTrace allows.
    const std::regex hid("hid=0x([0-9A-F]+)");
    const std::regex cg("cg=([0-9?]+)");
    size_t traced = 0;
    for (const auto& line : log.lines()) {
        if (line.find("[KeyTrace]") == std::string::npos) continue;
        ++traced;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), hid); it != std::sregex_iterator(); ++it) {
            const auto usage = static_cast<uint16_t>(std::stoul((*it)[1].str(), nullptr, 16));
            EXPECT_TRUE(KC::isNamedInTrace(usage)) << line;
        }
        std::smatch m;
        if (std::regex_search(line, m, cg)) {
            for (uint16_t u : typed) {
                // The key code would give a character away as surely as its usage, so it is
                // checked too. 0x46 has no code and is skipped.
                const auto code = KC::hidToCG(u);
                if (code) EXPECT_NE(m[1].str(), std::to_string(*code)) << line;
            }
        }
    }
    // Without this count the loop would also pass on a log with no trace lines. The checks below
    // show both forms: characters masked, Return and the right arrow in clear.
    EXPECT_GT(traced, 30u);
    EXPECT_FALSE(lines("DOWN hid=•• cg=•• flags=[⇧] gap=").empty()) << log.dump();
    EXPECT_FALSE(lines("DOWN hid=0x28 cg=36").empty());
    EXPECT_FALSE(lines("UP   hid=0x4F cg=124").empty());
    EXPECT_FALSE(lines("[KeyTrace] repeat START hid=•• delay=0.500s interval=0.050s").empty());
    EXPECT_FALSE(lines("[KeyTrace] repeat tick hid=0x28 n=").empty());
    EXPECT_FALSE(lines("→ 停重复 hid=••").empty());
}

TEST_F(KeyboardControllerTest, NoTraceWorkWhileTheSwitchIsOff) {
    keyTrace = false;
    key(kA, true);
    advance(1.0);
    key(kA, false);
    EXPECT_TRUE(lines("[KeyTrace]").empty());
    // Repeats go on with tracing off, so the switch silences the log without changing what is
    // posted.
    EXPECT_GT(downsOf(0), 1u);
}

TEST_F(KeyboardControllerTest, SilentHeartbeatsComeOncePerMinuteAndSayNoKeyEverCame) {
    controller();
    advance(200.0);
    const auto beats = lines("⌨️ 键盘心跳：20s 收到 0 键");
    // Ten periods of 20 s fit into 200 s, but while no key arrives only one line a minute is
    // written.
    ASSERT_EQ(beats.size(), 3u) << log.dump();
    EXPECT_NE(
        beats[0].find(
            "｜本地 flags=[]｜系统 flags=[]｜熔断=否｜距上次注入 —s｜⚠️ 没有键到达 Mac（iPad 没发 / 键盘没报键）；本次启动以来一个键都没收到"),
        std::string::npos)
        << beats[0];
}

TEST_F(KeyboardControllerTest, AStuckModifierMakesEveryTwentySecondsCount) {
    systemFlags.setFlags(kShift);
    // A single tap notes the stuck Shift but is too few keys to heal it, so the condition lasts
    // through all three beats and lifts the once-a-minute limit on silent ones.
    tap(kA);
    advance(61.0);
    const auto beats = lines("⌨️ 键盘心跳：20s 收到 ");
    ASSERT_EQ(beats.size(), 3u) << log.dump();
    EXPECT_NE(beats[1].find("；距上次收到键 "), std::string::npos);
    EXPECT_NE(beats[1].find("｜⚠️ 正观察到「系统按着而我们没按」的修饰位"), std::string::npos)
        << beats[1];
}

TEST_F(KeyboardControllerTest, HeartbeatReportsRhythmRoundTripsAndInjection) {
    key(kA, true);
    advance(0.002);
    key(kB, true);
    advance(0.003);
    key(kH, true);
    advance(0.050);
    key(0x06, true);
    rtts = {12, 30, 18, 90};
    advance(21.0);
    const auto beats = lines("⌨️ 键盘心跳：20s 收到 4 键");
    ASSERT_EQ(beats.size(), 1u) << log.dump();
    // The key-downs at 0, 2, 5 and 55 ms leave gaps of 2, 3 and 50 ms. Percentile ranks round
    // down: for p95 of three gaps, 0.95 × 2 = 1.9 becomes index 1, which is 3 ms. The gaps of 2
    // and 3 ms count as bunched. Repeats of held keys do not add to the 4 keys received.
    EXPECT_NE(beats[0].find("｜按键节奏 p50 3 / p95 3 / max 50 ms、成簇 2/3"), std::string::npos) << beats[0];
    // Samples are sorted first: 12, 18, 30, 90. Rank 0.5 × 3 rounds down to index 1, giving 18,
    // and 0.95 × 3 to index 2, giving 30.
    EXPECT_NE(beats[0].find("｜链路 RTT p50 18 / p95 30 / max 90 ms（4 次）"), std::string::npos) << beats[0];
    EXPECT_NE(beats[0].find("｜注入耗时 p50 0.0 / p95 0.0 / max 0.0 ms"), std::string::npos) << beats[0];
    EXPECT_NE(beats[0].find("｜本地 flags=[]｜系统 flags=[]｜熔断=否｜距上次注入 "), std::string::npos);
}

TEST_F(KeyboardControllerTest, TwoKeyDownsGiveNoRhythmAndNoInjectionGivesADash) {
    // Untrusted keys still count as received though nothing is posted. Two key-downs leave a
    // single gap, too few for the rhythm part, which is left out altogether.
    trusted = false;
    key(kA, true);
    advance(0.1);
    key(kB, true);
    advance(21.0);
    const auto beats = lines("⌨️ 键盘心跳：20s 收到 2 键");
    ASSERT_EQ(beats.size(), 1u) << log.dump();
    EXPECT_EQ(beats[0].find("按键节奏"), std::string::npos);
    EXPECT_NE(beats[0].find("｜距上次注入 —s"), std::string::npos);
}

}  // namespace
