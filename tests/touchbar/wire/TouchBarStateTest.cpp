/*
 * Checks how the touch bar state packs its switches into one flag byte and is built back from that
 * byte and the remaining values. flags() and fromWire() have to agree bit by bit, so each flag is
 * tested alone and then in combination. The rest covers defaults, equality, the playback progress
 * and the raw values of the small enums.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "touchbar/wire/TouchBarState.h"

namespace {

TEST(TouchBarStateTest, EachFlagHasItsOwnBit) {
    struct Row {
        // A pointer to member lets one loop set a different field in each row.
        bool TouchBarState::*field;
        bool value;
        uint8_t flags;
    };
    const Row rows[] = {
        {&TouchBarState::wifiOn, true, 0x01},        {&TouchBarState::bluetoothOn, true, 0x02},
        {&TouchBarState::dndOn, true, 0x04},         {&TouchBarState::weatherValid, true, 0x08},
        {&TouchBarState::weatherIsDay, false, 0x10}, {&TouchBarState::canSeek, true, 0x20},
        {&TouchBarState::systemMuted, true, 0x40},
    };
    for (const Row& row : rows) {
        TouchBarState state;  // day, everything else off
        state.*row.field = row.value;
        EXPECT_EQ(state.flags(), row.flags);
        // Unpacking gives back exactly that one field.
        EXPECT_EQ(TouchBarState::fromWire(row.flags, {}, 0, 0, "", "", 0, 0, 0, {}), state);
    }
}

TEST(TouchBarStateTest, FlagsOfPlainDayAndOfEverything) {
    EXPECT_EQ(TouchBarState{}.flags(), 0x00);
    TouchBarState all;
    all.wifiOn = all.bluetoothOn = all.dndOn = all.weatherValid = all.canSeek = true;
    all.systemMuted = true;
    all.weatherIsDay = false;
    EXPECT_EQ(all.flags(), 0x7F);
    TouchBarState mixed;
    mixed.wifiOn = mixed.weatherValid = mixed.canSeek = true;
    mixed.weatherIsDay = false;
    // 0x01 for Wi-Fi, 0x08 for valid weather, 0x10 for night and 0x20 for seeking add up to 0x39.
    EXPECT_EQ(mixed.flags(), 0x39);
}

TEST(TouchBarStateTest, ReaderFormIgnoresBitSeven) {
    const TouchBarState all = TouchBarState::fromWire(0xFF, {}, 0, 0, "", "", 0, 0, 0, {});
    EXPECT_TRUE(all.wifiOn && all.bluetoothOn && all.dndOn && all.weatherValid && all.canSeek && all.systemMuted);
    EXPECT_FALSE(all.weatherIsDay);
    EXPECT_EQ(all, TouchBarState::fromWire(0x7F, {}, 0, 0, "", "", 0, 0, 0, {}));
    // Bit seven alone changes nothing, so the result equals a default state.
    EXPECT_EQ(TouchBarState::fromWire(0x80, {}, 0, 0, "", "", 0, 0, 0, {}), TouchBarState{});
}

TEST(TouchBarStateTest, ReaderFormStoresTheOtherArgumentsUnchanged) {
    const MusicPlayback playback{true, "com.spotify.client", "t", "a", 200, 20, true};
    const TouchBarState state =
        TouchBarState::fromWire(0x00, AirDropMode::contactsOnly, 61, -2.5, "Paris", "work", 300, 7.5, -4.0, {{1, 2, 3}},
                                playback, UniversalControlState::allowed);
    EXPECT_EQ(state.airDrop, AirDropMode::contactsOnly);
    EXPECT_EQ(state.weatherCode, 61);
    EXPECT_EQ(state.temperatureC, -2.5);
    EXPECT_EQ(state.cityName, "Paris");
    EXPECT_EQ(state.activeFocusMode, "work");
    // Not a possible percentage, yet it is kept: fromWire neither clamps nor checks its values.
    EXPECT_EQ(state.humidity, 300);
    EXPECT_EQ(state.windKph, 7.5);
    EXPECT_EQ(state.apparentC, -4.0);
    EXPECT_EQ(state.forecast, (std::vector<WeatherDay>{{1, 2, 3}}));
    EXPECT_EQ(state.playback, playback);
    EXPECT_EQ(state.universalControl, UniversalControlState::allowed);
    // The playback and Universal Control default to empty and unknown.
    const TouchBarState bare = TouchBarState::fromWire(0, {}, 0, 0, "", "", 0, 0, 0, {});
    EXPECT_EQ(bare.playback, MusicPlayback{});
    EXPECT_EQ(bare.universalControl, UniversalControlState::unknown);
}

TEST(TouchBarStateTest, DesignatedInitialisersLeaveTheRestAtDefaults) {
    // C++ wants designated initialisers in the order of declaration, so reordering these fields in
    // the struct stops this line from compiling.
    const TouchBarState state{.dndOn = true, .cityName = "Rome", .humidity = 40};
    TouchBarState expected;
    expected.dndOn = true;
    expected.cityName = "Rome";
    expected.humidity = 40;
    EXPECT_EQ(state, expected);
    EXPECT_EQ((MusicPlayback{.valid = true, .title = "t"}).artist, "");
}

TEST(TouchBarStateTest, EqualityCoversNestedFields) {
    TouchBarState a;
    a.forecast = {{1, 2, 3}};
    TouchBarState b = a;
    EXPECT_EQ(a, b);
    // b holds its own copy of the vector, so the change does not reach a and the comparison has to
    // look inside the elements.
    b.forecast[0].minC = 4;
    EXPECT_NE(a, b);
    b = a;
    b.playback.artist = "x";
    EXPECT_NE(a, b);
}

TEST(TouchBarStateTest, PlaybackProgress) {
    struct Row {
        double duration, elapsed, progress;
    };
    const Row rows[] = {
        {0.5, 0.25, 0}, {0, 10, 0}, {200, 50, 0.25}, {100, 150, 1}, {100, -5, 0}, {NAN, 1, 0}, {0.51, 0.51, 1},
    };
    for (const Row& row : rows) {
        MusicPlayback playback;
        playback.durationSec = row.duration;
        playback.elapsedSec = row.elapsed;
        EXPECT_DOUBLE_EQ(playback.progress(), row.progress) << row.duration << " " << row.elapsed;
    }
}

TEST(TouchBarStateTest, EnumRawValues) {
    EXPECT_EQ(platform::fromRaw<AirDropMode>(0), AirDropMode::off);
    EXPECT_EQ(platform::fromRaw<AirDropMode>(2), AirDropMode::everyone);
    // A number past the last case gives nullopt and is not mapped to a default.
    EXPECT_EQ(platform::fromRaw<AirDropMode>(3), std::nullopt);
    EXPECT_EQ(platform::fromRaw<UniversalControlState>(1), UniversalControlState::allowed);
    EXPECT_EQ(platform::fromRaw<UniversalControlState>(3), std::nullopt);
    EXPECT_EQ(platform::fromRaw<TouchBarSwitch>(3), TouchBarSwitch::airDrop);
    EXPECT_EQ(platform::fromRaw<TouchBarSwitch>(4), std::nullopt);
    EXPECT_EQ(platform::allCases<AirDropMode>().size(), 3u);
    EXPECT_EQ(platform::allCases<UniversalControlState>().size(), 3u);
    EXPECT_EQ(platform::allCases<TouchBarSwitch>().size(), 4u);
    for (size_t i = 0; i < platform::allCases<TouchBarSwitch>().size(); ++i) {
        // Raw values run from 0 without gaps, in the order of allCases.
        EXPECT_EQ(platform::rawValue(platform::allCases<TouchBarSwitch>()[i]), i);
    }
}

TEST(TouchBarStateTest, AirDropCyclesThroughItsThreeModes) {
    EXPECT_EQ(next(AirDropMode::off), AirDropMode::contactsOnly);
    EXPECT_EQ(next(AirDropMode::contactsOnly), AirDropMode::everyone);
    // The last mode wraps round to the first, so repeated steps never leave the three modes.
    EXPECT_EQ(next(AirDropMode::everyone), AirDropMode::off);
}

}  // namespace
