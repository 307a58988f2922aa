/*
 * Checks how radio, AirDrop and Universal Control states are read from tool output and preference
 * values, and what happens when a source fails. The parser tests hand text or values straight to
 * static functions. The fixture tests go through slowState(), which runs nmcli and then rfkill on
 * a fake runner, reads the AirDrop preference and keeps the result for ten seconds of the
 * hand-moved clock. Tests that count log lines run the executor until idle first, since lines
 * still queued there would be missed.
 */
#include <gtest/gtest.h>

#include "touchbar/TouchBarFixture.h"

namespace {

class TouchBarProbesTest : public TouchBarFixture {
protected:
    size_t runs(const std::string& tool) {
        size_t n = 0;
        for (const auto& request : processes.requests()) n += request.arguments.at(0) == tool;
        return n;
    }
};

TEST(TouchBarProbeParsers, RadioAndRfkillTables) {
    // Case and surrounding blanks do not matter, but the word must be known: empty or other text
    // gives no value instead of "off", so a failed reading is not mistaken for a switched-off
    // radio.
    const std::vector<std::pair<std::string, std::optional<bool>>> wifi{{"enabled\n", true},
                                                                        {"disabled\n", false},
                                                                        {"  Enabled \n", true},
                                                                        {"", std::nullopt},
                                                                        {"missing", std::nullopt}};
    for (const auto& [text, expected] : wifi) EXPECT_EQ(TouchBarProbes::parseRadioWifi(text), expected) << text;

    // The columns are type, soft block and hard block. A radio counts as on only when both are
    // unblocked, and one such radio is enough: a blocked adapter followed by a free one gives
    // true. Unlike the Wi-Fi parser this one has no "unknown", so empty text is false.
    const std::vector<std::pair<std::string, bool>> bluetooth{
        {"bluetooth unblocked unblocked\n", true},
        {"wlan unblocked unblocked\nbluetooth blocked unblocked\n", false},
        {"bluetooth unblocked blocked\n", false},
        {"bluetooth blocked unblocked\nbluetooth unblocked unblocked\n", true},
        {"wlan unblocked unblocked\n", false},  // no radio at all
        {"", false},
    };
    for (const auto& [text, expected] : bluetooth)
        EXPECT_EQ(TouchBarProbes::parseRfkillBluetooth(text), expected) << text;
}

TEST(TouchBarProbeParsers, AirDropAndUniversalControlTables) {
    using V = platform::PreferenceValue;
    // An unknown word and a value of the wrong type both give no mode, which lets the caller fall
    // back on its previous reading.
    const std::vector<std::pair<V, std::optional<AirDropMode>>> airDrop{
        {V(std::string("Contacts Only")), AirDropMode::contactsOnly},
        {V(std::string("Everyone")), AirDropMode::everyone},
        {V(std::string("Off")), AirDropMode::off},
        {V(std::string("Sometimes")), std::nullopt},
        {V(int64_t{1}), std::nullopt},
    };
    for (const auto& [value, expected] : airDrop) EXPECT_EQ(TouchBarProbes::parseDiscoverableMode(value), expected);

    // The key means "disable", so a set value turns the feature off and an absent key leaves it
    // allowed. Booleans and integers are both understood; the text "1" is not converted and gives
    // unknown.
    const std::vector<std::pair<std::optional<V>, UniversalControlState>> uc{
        {std::nullopt, UniversalControlState::allowed},  {V(true), UniversalControlState::disabled},
        {V(false), UniversalControlState::allowed},      {V(int64_t{1}), UniversalControlState::disabled},
        {V(int64_t{0}), UniversalControlState::allowed}, {V(std::string("1")), UniversalControlState::unknown},
    };
    for (const auto& [value, expected] : uc) EXPECT_EQ(TouchBarProbes::parseUniversalControl(value), expected);
}

TEST(TouchBarProbeParsers, TheLinuxPreferencesSayNoAirDropAndNoUniversalControl) {
    platform::LinuxSystemPreferences preferences;
    // The readers take key then domain, while setApp and setHost on the simulated preferences take
    // domain then key. Both are strings, so a swap would compile.
    const auto mode = preferences.appValue("DiscoverableMode", "com.apple.sharingd");
    // Linux has to answer with a value that parses to off. No value at all would count as a failed
    // reading, which repeats the last mode and is logged.
    ASSERT_TRUE(mode);
    EXPECT_EQ(TouchBarProbes::parseDiscoverableMode(*mode), AirDropMode::off);
    EXPECT_EQ(TouchBarProbes::parseUniversalControl(preferences.hostValue("Disable", "com.apple.universalcontrol")),
              UniversalControlState::disabled);
}

TEST_F(TouchBarProbesTest, TheReadingsAreCachedForTenSecondsOnTheMonotonicClock) {
    preferences.setApp("com.apple.sharingd", "DiscoverableMode", platform::PreferenceValue(std::string("Everyone")));
    const auto first = probes->slowState();
    // The test sets only AirDrop; the two true values come from the answers the fixture gives by
    // default.
    EXPECT_EQ(first, (TouchBarProbes::Readings{true, true, AirDropMode::everyone}));
    // One pass starts two processes, nmcli first. The counts below rely on it: still 2 while the
    // cache holds, 4 after a second pass.
    EXPECT_EQ(processes.requests().size(), 2u);
    EXPECT_EQ(processes.requests()[0].arguments, (std::vector<std::string>{"/usr/bin/nmcli", "-t", "radio", "wifi"}));
    EXPECT_EQ(processes.requests()[1].arguments,
              (std::vector<std::string>{"/usr/sbin/rfkill", "-n", "-o", "TYPE,SOFT,HARD"}));
    EXPECT_EQ(processes.requests()[0].timeoutSeconds, 5.0);

    // 9.9 s is just inside the cache time. The tool's answer is changed as well, so a fresh
    // reading would show in the value and not only in the request count.
    clock.advance(9.9);
    clock.setWallTime(clock.wallTime() - 3600);  // the wall clock steps back an hour
    answer(TouchBarProbes::kNmcli, "disabled\n");
    EXPECT_EQ(probes->slowState(), first);
    EXPECT_EQ(processes.requests().size(), 2u);

    // 9.9 + 0.2 = 10.1 s since the first reading, so the cache has run out and the new answer
    // comes through.
    clock.advance(0.2);
    EXPECT_EQ(probes->slowState().wifi, false);
    EXPECT_EQ(processes.requests().size(), 4u);
}

TEST_F(TouchBarProbesTest, FailingToolsGiveNoneWithTheirLinesAndAHungToolStopsAtFiveSeconds) {
    // The hung tool has already printed a valid answer, which must be ignored after a timeout. It
    // counts as timed out only when the limit asked for is at most 5 s; with a longer limit
    // "enabled" would be accepted and the test would fail.
    processes.respond(TouchBarProbes::kNmcli, [](const platform::ProcessRequest& request) {
        platform::ProcessResult hung;
        hung.launched = true;
        hung.timedOut = request.timeoutSeconds <= 5.0;
        hung.standardOutput = "enabled\n";
        return hung;
    });
    // The output is readable but the exit code is 1, and that alone discards it.
    answer(TouchBarProbes::kRfkill, "bluetooth unblocked unblocked\n", 1);
    const auto readings = probes->slowState();
    EXPECT_EQ(readings.wifi, std::nullopt);
    EXPECT_EQ(readings.bluetooth, std::nullopt);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("触控栏：读 Wi-Fi 状态失败（networksetup 起不来或被沙箱拦住）"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("触控栏：读蓝牙状态失败（IOBluetooth 私有符号取不到）"), 1u);
}

TEST_F(TouchBarProbesTest, AMissingAirDropPreferenceRepeatsThePreviousReadingAndLogsOnceInTenMinutes) {
    preferences.setApp("com.apple.sharingd", "DiscoverableMode",
                       platform::PreferenceValue(std::string("Contacts Only")));
    EXPECT_EQ(probes->slowState().airDrop, AirDropMode::contactsOnly);
    preferences.setApp("com.apple.sharingd", "DiscoverableMode", std::nullopt);
    const std::string line =
        "触控栏：读隔空投送状态失败（com.apple.sharingd 里没有 DiscoverableMode）⇒ 图标沿用上次的值，10 分钟内不再为同一原因记日志";
    // Steps of ten seconds let the cached reading run out, so the missing preference is met again
    // and again while the mode stays at the last one known.
    for (int i = 0; i < 3; ++i) {
        clock.advance(10);
        EXPECT_EQ(probes->slowState().airDrop, AirDropMode::contactsOnly);
    }
    executor.runUntilIdle();
    EXPECT_EQ(logs.count(line), 1u) << logs.dump();
    // The first line was logged somewhere in the 30 s of the loop, so after another 600 s its ten
    // minutes are over whichever pass wrote it.
    clock.advance(600);
    probes->slowState();
    executor.runUntilIdle();
    EXPECT_EQ(logs.count(line), 2u);
}

TEST_F(TouchBarProbesTest, UniversalControlLogsOnlyChanges) {
    // The first reading counts as a change from nothing and is logged; the second, being equal, is
    // not. Hence one "allowed" line for two calls.
    EXPECT_EQ(probes->universalControl(), UniversalControlState::allowed);
    EXPECT_EQ(probes->universalControl(), UniversalControlState::allowed);
    preferences.setHost("com.apple.universalcontrol", "Disable", platform::PreferenceValue(int64_t{1}));
    EXPECT_EQ(probes->universalControl(), UniversalControlState::disabled);
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("通用控制：系统检测 → 系统允许（iPad 会提示：若两边都在控指针，可让位）"), 1u);
    EXPECT_EQ(logs.count("通用控制：系统检测 → 已被关闭（Lumaro 可放心接管）"), 1u);
}

TEST_F(TouchBarProbesTest, ShellTextNeedsAnExecutableAndExitZero) {
    // Only /usr/bin/tool passes as executable here, so the refusal of other paths can be tested
    // apart from the exit code.
    TouchBarProbes strict({clock, processes, tools, preferences, *launcher,
                           [](const std::string& path) { return path == "/usr/bin/tool"; }});
    answer("/usr/bin/tool", "printed", 1);
    EXPECT_EQ(strict.shellText("/usr/bin/tool", {}), std::nullopt);
    answer("/usr/bin/tool", "printed");
    EXPECT_EQ(strict.shellText("/usr/bin/tool", {}), "printed");
    const size_t before = processes.requests().size();
    EXPECT_EQ(strict.shellText("/usr/bin/absent", {}), std::nullopt);
    EXPECT_EQ(processes.requests().size(), before);  // nothing started
    // These bytes are not valid UTF-8: output that is no text gives no value, even with exit code
    // zero.
    answer("/usr/bin/tool", "\xff\xfe");
    EXPECT_EQ(strict.shellText("/usr/bin/tool", {}), std::nullopt);
}

TEST_F(TouchBarProbesTest, SettingsPanesOpenTheDesktopsPanelDetached) {
    controller->handle(TouchBarCommand(TouchBarCommand::WifiSettings{}));
    controller->handle(TouchBarCommand(TouchBarCommand::BluetoothSettings{}));
    executor.runUntilIdle();
    EXPECT_EQ(launcher->launches(),
              (std::vector<std::vector<std::string>>{{"/usr/bin/gnome-control-center", "wifi"},
                                                     {"/usr/bin/gnome-control-center", "bluetooth"}}));
    // Set only after the executor went idle, so both launches above have already finished and the
    // failure hits the next one alone.
    launcher->failWith("no such file");
    probes->openSettingsPane(TouchBarProbes::kWiFiPane, "Wi-Fi");
    // An unknown pane ID gets a line of its own, different from that of a known pane whose launch
    // failed.
    probes->openSettingsPane("com.example.none", "Other");
    executor.runUntilIdle();
    EXPECT_EQ(logs.count("触控栏：打开 Wi-Fi 设置面板 成功"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("触控栏：打开 蓝牙 设置面板 成功"), 1u);
    EXPECT_EQ(logs.count("触控栏：打开 Wi-Fi 设置面板 失败（URL scheme 被拒）"), 1u);
    EXPECT_EQ(logs.count("触控栏：Other 面板 URL 构造失败"), 1u);
}

}  // namespace
