/*
 * Pins the numbers, names and tables behind the touch bar's commands, window tiles, window
 * overviews and music sources. Commands are checked through their action byte, their payload and
 * the way back from a byte. The three enums are checked row by row against tables whose order is
 * the order of the cases, so inserting or moving a case fails here. Names are looked up in the
 * current language: the plain catalogue tests expect Chinese, and one test switches to English and
 * back.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/Clock.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"
#include "touchbar/wire/TouchBarCommand.h"

namespace {

using C = TouchBarCommand;

TEST(TouchBarCommandTest, ActionBytesOfAllEighteenCases) {
    const std::vector<std::pair<TouchBarCommand, uint8_t>> rows{
        {C::OpenApp{"a"}, 0},        {C::WifiSettings{}, 1},
        {C::BluetoothSettings{}, 2}, {C::ToggleFocus{}, 3},
        {C::CycleAirDrop{}, 4},      {C::CloseWindow{}, 5},
        {C::MinimizeWindow{}, 6},    {C::TileWindow{TileAction::centerThird}, 7},
        {C::SetFocusMode{"f"}, 8},   {C::RequestWeather{}, 9},
        {C::MediaPrevious{}, 10},    {C::MediaPlayPause{}, 11},
        {C::MediaNext{}, 12},        {C::MediaLove{MusicSource::spotify}, 13},
        {C::MediaVolume{40}, 14},    {C::MediaMuteToggle{}, 15},
        {C::MediaSeek{500}, 16},     {C::WindowExpose{WindowExposeAction::missionControl}, 17},
    };
    // A case added without a row fails here, before the bytes are compared.
    ASSERT_EQ(rows.size(), TouchBarCommand::caseCount);
    std::set<uint8_t> seen;
    for (const auto& [command, byte] : rows) {
        EXPECT_EQ(command.actionByte(), byte);
        // insert reports false for a value already in the set, so two commands sharing a byte
        // fail. The byte is printed as int because a uint8_t would come out as a character.
        EXPECT_TRUE(seen.insert(command.actionByte()).second) << int(byte);
        EXPECT_TRUE(TouchBarCommand::isActionByte(byte));
    }
    // The eighteen cases use 0 to 17, so 18 is the first byte that stands for nothing.
    EXPECT_FALSE(TouchBarCommand::isActionByte(18));
}

TEST(TouchBarCommandTest, CommandsWithoutArgumentFromTheirByte) {
    // The bytes of commands that carry a payload. A byte alone cannot supply it, so
    // withoutArgument must refuse these seven, which leaves 11 of the 18.
    const std::set<uint8_t> withArgument{0, 7, 8, 13, 14, 16, 17};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        auto command = TouchBarCommand::withoutArgument(static_cast<uint8_t>(byte));
        const bool expected = byte < 18 && !withArgument.count(static_cast<uint8_t>(byte));
        ASSERT_EQ(command.has_value(), expected) << byte;
        if (command) {
            EXPECT_EQ(command->actionByte(), byte);
        }
    }
}

TEST(TouchBarCommandTest, EqualityIsCaseAndPayload) {
    EXPECT_EQ(TouchBarCommand(C::MediaVolume{3}), TouchBarCommand(C::MediaVolume{3}));
    EXPECT_NE(TouchBarCommand(C::MediaVolume{3}), TouchBarCommand(C::MediaVolume{4}));
    // The same payload in another case must differ, so comparing the payloads alone would not do;
    // the two empty strings below check the same for text.
    EXPECT_NE(TouchBarCommand(C::MediaVolume{3}), TouchBarCommand(C::MediaSeek{3}));
    EXPECT_NE(TouchBarCommand(C::OpenApp{""}), TouchBarCommand(C::SetFocusMode{""}));
    const TouchBarCommand tile = C::TileWindow{TileAction::fill};
    // as<> gives a pointer to the payload when the case matches and null otherwise, so callers
    // have to test it before use.
    ASSERT_NE(tile.as<C::TileWindow>(), nullptr);
    EXPECT_EQ(tile.as<C::TileWindow>()->action, TileAction::fill);
    EXPECT_EQ(tile.as<C::OpenApp>(), nullptr);
}

TEST(TileActionTest, RectanglesOfAnOddFrame) {
    // Odd sides show who gets the spare pixel. The left and top parts round up, 1001 / 2 to 501
    // and 701 / 2 to 351, and the other half takes the remaining 500 or 350, so the halves meet
    // without gap or overlap. The centre third runs from 334 to 334 + 333 = 667, which is also
    // where the left two thirds end.
    const platform::Rect frame{0, 0, 1001, 701};
    struct Row {
        TileAction action;
        platform::Rect expected;
    };
    const Row rows[] = {
        {TileAction::leftHalf, {0, 0, 501, 701}},      {TileAction::rightHalf, {501, 0, 500, 701}},
        {TileAction::topHalf, {0, 0, 1001, 351}},      {TileAction::bottomHalf, {0, 351, 1001, 350}},
        {TileAction::fill, {0, 0, 1001, 701}},         {TileAction::leftTwoThirds, {0, 0, 667, 701}},
        {TileAction::centerThird, {334, 0, 333, 701}}, {TileAction::topLeftQuarter, {0, 0, 501, 351}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rect(row.action, frame), row.expected) << int(row.action);
    }
}

TEST(TileActionTest, RectanglesKeepTheFrameOrigin) {
    // A frame with a negative x, as on a screen to the left of the main one. Positions are offsets
    // added to the origin: the right half starts at -1440 + 720 = -720. The top half would take
    // 438 of 875, so the bottom half starts at 25 + 438 = 463 and keeps 437.
    const platform::Rect frame{-1440, 25, 1440, 875};
    EXPECT_EQ(rect(TileAction::rightHalf, frame), (platform::Rect{-720, 25, 720, 875}));
    EXPECT_EQ(rect(TileAction::bottomHalf, frame), (platform::Rect{-1440, 463, 1440, 437}));
    // t = 480 (1440 / 3), the centre third starts there.
    EXPECT_EQ(rect(TileAction::centerThird, frame), (platform::Rect{-960, 25, 480, 875}));
}

TEST(TileActionTest, CatalogueRows) {
    struct Row {
        TileAction action;
        const char* name;
        const char* group;
        // The glyph is given in fractions of a unit square and not in pixels, so no rounding
        // applies.
        platform::Rect glyph;
    };
    const Row rows[] = {
        {TileAction::leftHalf, "左半", "移动与调整大小", {0, 0, 0.5, 1}},
        {TileAction::rightHalf, "右半", "移动与调整大小", {0.5, 0, 0.5, 1}},
        {TileAction::topHalf, "上半", "移动与调整大小", {0, 0, 1, 0.5}},
        {TileAction::bottomHalf, "下半", "移动与调整大小", {0, 0.5, 1, 0.5}},
        {TileAction::fill, "填充", "填充与排列", {0, 0, 1, 1}},
        {TileAction::leftTwoThirds, "左 2/3", "填充与排列", {0, 0, 2.0 / 3.0, 1}},
        {TileAction::centerThird, "中 1/3", "填充与排列", {1.0 / 3.0, 0, 1.0 / 3.0, 1}},
        {TileAction::topLeftQuarter, "左上 1/4", "填充与排列", {0, 0, 0.5, 0.5}},
    };
    ASSERT_EQ(tileActionsOrdered().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(tileActionsOrdered()[i], row.action);
        // The row index doubles as the raw value, so the display order and the numbering have to
        // stay the same. A new action can only go at the end without renumbering others.
        EXPECT_EQ(platform::rawValue(row.action), i);
        EXPECT_EQ(displayName(row.action), row.name);
        EXPECT_EQ(groupName(row.action), row.group);
        EXPECT_EQ(glyphRects(row.action), std::vector<platform::Rect>{row.glyph});
    }
    EXPECT_EQ(tileActionGroupOrder(), (std::vector<std::string>{"移动与调整大小", "填充与排列"}));
    EXPECT_EQ(platform::fromRaw<TileAction>(8), std::nullopt);
}

TEST(WindowExposeActionTest, CatalogueRows) {
    struct Row {
        WindowExposeAction action;
        const char* name;
        // The codes do not follow the raw values: 0 to 3 map to 125, 126, 123 and 124, so they
        // have to come from a table and not from an offset.
        uint16_t key;
    };
    const Row rows[] = {
        {WindowExposeAction::appWindows, "app窗口概览", 125},
        {WindowExposeAction::missionControl, "调度中心", 126},
        {WindowExposeAction::spacePrevious, "切换上一个桌面", 123},
        {WindowExposeAction::spaceNext, "切换下一个桌面", 124},
    };
    ASSERT_EQ(platform::allCases<WindowExposeAction>().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(platform::allCases<WindowExposeAction>()[i], rows[i].action);
        EXPECT_EQ(platform::rawValue(rows[i].action), i);
        EXPECT_EQ(displayName(rows[i].action), rows[i].name);
        EXPECT_EQ(controlArrowKeyCode(rows[i].action), rows[i].key);
    }
    EXPECT_EQ(platform::fromRaw<WindowExposeAction>(4), std::nullopt);
}

TEST(MusicSourceTest, CatalogueRows) {
    struct Row {
        MusicSource source;
        const char* raw;
        const char* name;
        // The order matters: the first entry is the one primaryBundleID returns.
        std::vector<std::string> bundleIDs;
        std::optional<std::string> icon;
    };
    const std::vector<Row> rows{
        {MusicSource::appleMusic, "appleMusic", "Apple Music", {"com.apple.Music"}, std::nullopt},
        {MusicSource::netease,
         "netease",
         "网易云音乐",
         {"com.netease.163music", "com.netease.cloudmusic", "com.netease.NEMusic"},
         "MusicNetease"},
        {MusicSource::qq,
         "qq",
         "QQ音乐",
         {"com.tencent.QQMusicMac", "com.tencent.QQMusic", "com.tencent.qqmusic"},
         "MusicQQ"},
        {MusicSource::spotify, "spotify", "Spotify", {"com.spotify.client"}, std::nullopt},
    };
    ASSERT_EQ(platform::allCases<MusicSource>().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(platform::allCases<MusicSource>()[i], row.source);
        // Music sources have a text as raw value, unlike the numbered enums above, and the text
        // has to lead back to the same source.
        EXPECT_EQ(rawValue(row.source), row.raw);
        EXPECT_EQ(musicSourceFromRaw(row.raw), row.source);
        EXPECT_EQ(displayName(row.source), row.name);
        EXPECT_EQ(candidateBundleIDs(row.source), row.bundleIDs);
        EXPECT_EQ(primaryBundleID(row.source), row.bundleIDs.front());
        EXPECT_EQ(assetIconName(row.source), row.icon);
        // Each listed identifier must lead back to its source, so no identifier may appear under
        // two sources.
        for (const std::string& id : row.bundleIDs) EXPECT_EQ(matchingMusicSource(id), row.source);
    }
    // The raw text is case-sensitive: only "appleMusic" is known.
    EXPECT_EQ(musicSourceFromRaw("AppleMusic"), std::nullopt);
}

// Every name of the three catalogues is looked up when asked for: in English each comes from its
// row, the two apps known by a Latin name stay as they are, and a switch back shows Chinese again.
TEST(TouchBarCatalogueTest, NamesFollowTheLanguage) {
    platform::TestClock clock;
    // Declared before the scope, which is given its main queue, so that it is destroyed after it.
    platform::VirtualExecutor executor{clock};
    ScopedLocalization scope(executor.mainQueue(), LMLanguage::english);
    const std::pair<TileAction, const char*> tiles[] = {
        {TileAction::leftHalf, "Left Half"},
        {TileAction::rightHalf, "Right Half"},
        {TileAction::topHalf, "Top Half"},
        {TileAction::bottomHalf, "Bottom Half"},
        {TileAction::fill, "Fill"},
        {TileAction::leftTwoThirds, "Left 2/3"},
        {TileAction::centerThird, "Center 1/3"},
        {TileAction::topLeftQuarter, "Top Left 1/4"},
    };
    ASSERT_EQ(platform::allCases<TileAction>().size(), std::size(tiles));
    for (const auto& [action, name] : tiles) {
        EXPECT_EQ(displayName(action), name) << int(action);
        // The comparison relies on the case order: the four halves come first and form one group,
        // and everything after bottomHalf belongs to the other.
        EXPECT_EQ(groupName(action), action <= TileAction::bottomHalf ? "Move & Resize" : "Fill & Arrange");
    }
    EXPECT_EQ(tileActionGroupOrder(), (std::vector<std::string>{"Move & Resize", "Fill & Arrange"}));

    const std::pair<WindowExposeAction, const char*> expose[] = {
        {WindowExposeAction::appWindows, "App Exposé"},
        {WindowExposeAction::missionControl, "Mission Control"},
        {WindowExposeAction::spacePrevious, "Previous Desktop"},
        {WindowExposeAction::spaceNext, "Next Desktop"},
    };
    ASSERT_EQ(platform::allCases<WindowExposeAction>().size(), std::size(expose));
    for (const auto& [action, name] : expose) EXPECT_EQ(displayName(action), name);

    const std::pair<MusicSource, const char*> music[] = {
        {MusicSource::appleMusic, "Apple Music"},
        {MusicSource::netease, "NetEase Cloud Music"},
        {MusicSource::qq, "QQ Music"},
        {MusicSource::spotify, "Spotify"},
    };
    ASSERT_EQ(platform::allCases<MusicSource>().size(), std::size(music));
    for (const auto& [source, name] : music) EXPECT_EQ(displayName(source), name);

    // Nothing is rebuilt after the switch; the same calls must return the other language, so a
    // name stored at its first lookup would fail here.
    scope.localization().set(LMLanguage::chinese);
    EXPECT_EQ(displayName(TileAction::topLeftQuarter), "左上 1/4");
    EXPECT_EQ(groupName(TileAction::fill), "填充与排列");
    EXPECT_EQ(displayName(MusicSource::qq), "QQ音乐");
}

TEST(MusicSourceTest, MatchingIsExact) {
    // This matches only because the lower-case spelling is itself in the list for QQ.
    // "com.apple.music" has no such entry beside "com.apple.Music" and finds nothing, and a longer
    // identifier does not match by its beginning.
    EXPECT_EQ(matchingMusicSource("com.tencent.qqmusic"), MusicSource::qq);
    EXPECT_EQ(matchingMusicSource("com.apple.music"), std::nullopt);
    EXPECT_EQ(matchingMusicSource(""), std::nullopt);
    EXPECT_EQ(matchingMusicSource("com.spotify.client.helper"), std::nullopt);
}

}  // namespace
