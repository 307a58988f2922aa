/*
 * Checks the byte layout of the Touch Bar state and command payloads against bytes typed by hand,
 * in both directions. Expected bytes are built from numbers and texts, then compared with what the
 * writers produce or passed to the readers. The state tests cut, extend or patch one golden
 * snapshot, so its offsets matter throughout: a six-byte head is required, and later sections may
 * be missing. Commands are stricter, since an incomplete argument is mostly an error, with the
 * media source as the exception that falls back to a default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/TouchBarPayloads.h"

// Readable failures: the whole snapshot, field by field.
void PrintTo(const TouchBarState& s, std::ostream* os) {
    *os << "{flags=0x" << std::hex << int(s.flags()) << std::dec << " airDrop=" << int(s.airDrop)
        << " code=" << int(s.weatherCode) << " temp=" << s.temperatureC << " city=\"" << s.cityName << "\" focus=\""
        << s.activeFocusMode << "\" humidity=" << s.humidity << " wind=" << s.windKph << " apparent=" << s.apparentC
        << " days=[";
    // The cast prints the code as a number even if its type is a character-sized integer.
    for (const WeatherDay& d : s.forecast) *os << int(d.code) << "/" << d.maxC << "/" << d.minC << " ";
    const MusicPlayback& p = s.playback;
    *os << "] playback={valid=" << p.valid << " \"" << p.sourceBundleID << "\" \"" << p.title << "\" \"" << p.artist
        << "\" " << p.durationSec << "/" << p.elapsedSec << " playing=" << p.isPlaying
        << "} uc=" << int(s.universalControl) << "}";
}

namespace {

// Bytes typed from the layout: numbers, then texts spliced in as their UTF-8 bytes.
struct Piece {
    // Taking int lets values such as 0xFF be typed without a cast; the conversion keeps the low
    // eight bits of each.
    Piece(std::initializer_list<int> b) {
        for (int v : b) bytes.push_back(static_cast<uint8_t>(v));
    }
    // No length is added for a text, so the piece before it must end with the right two length
    // bytes. \"Oslo\" needs 0x00, 0x04 in front of it.
    Piece(std::string_view text) : bytes(text.begin(), text.end()) {}
    Bytes bytes;
};
// Pieces are joined in the order given with nothing between them, so the result is exactly the
// bytes typed.
Bytes bytesOf(std::initializer_list<Piece> pieces) {
    Bytes out;
    for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

// A fresh writer per call means the result starts at offset 0 and holds one payload, which the
// fixed offsets in the tests depend on.
Bytes written(const TouchBarState& state) {
    ByteWriter w;
    writeTouchBarState(state, w);
    return std::move(w).bytes();
}
Bytes written(const TouchBarCommand& command) {
    ByteWriter w;
    writeTouchBarCommand(command, w);
    return std::move(w).bytes();
}
// length must not exceed bytes.size(), or the end iterator would lie outside the vector. The loops
// below stay within that limit.
Bytes prefix(const Bytes& bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Wi-Fi on, Bluetooth and focus off, weather valid, night, seekable, not muted: flags 0x39.
// clang-format off
const Bytes goldenState = bytesOf({
    {0x01, 0x39, 0x02, 0x03, 0x00, 0xD7},         // version, flags, everyone, code 3, 21.5 °C
    {0x01, 0x00, 0x04}, {"Oslo"},                 // city                       6 ... 12
    {0x01, 0x00, 0x00},                           // no focus mode              13 ... 15
    {0x41, 0x00, 0x7B, 0xFF, 0xDF, 0x02},         // 65 %, 12.3 km/h, -3.3 °C, 2 days
    {0x3D, 0x00, 0x50, 0xFF, 0xF1},               // rain, 8.0 / -1.5           22 ... 26
    {0x00, 0x00, 0x64, 0x00, 0x14},               // clear, 10.0 / 2.0          27 ... 31
    {0x4D, 0x01, 0x01},                           // playback: playing, valid   32 ... 34
    {0x03, 0x00, 0x0F}, {"com.apple.Music"},      // source                     35 ... 52
    {0x00, 0x03}, {"H\xC3\xA9"}, {0x00, 0x00},    // title "Hé", no artist      53 ... 59
    {0x00, 0xF6, 0x00, 0x3D},                     // 246 s long, at 61 s        60 ... 63
    {0x55, 0x02},                                 // Universal Control disabled 64, 65
});
// clang-format on

TouchBarState goldenStateValue() {
    TouchBarState s;
    s.wifiOn = true;
    s.airDrop = AirDropMode::everyone;
    s.weatherCode = 3;
    // Temperatures travel as big-endian tenths: 0x00D7 is 215, which reads as 21.5.
    s.temperatureC = 21.5;
    s.weatherValid = true;
    s.cityName = "Oslo";
    // The flag bit means night, so false here sets a bit in 0x39, while a flags byte of 0 reads as
    // day.
    s.weatherIsDay = false;
    s.canSeek = true;
    s.humidity = 65;
    s.windKph = 12.3;
    // Tenths are signed 16-bit values: 0xFFDF is -33 in two's complement, hence -3.3.
    s.apparentC = -3.3;
    // Five bytes per day: the code, then maximum and minimum in tenths. 0x3D is 61, 0x0050 is 80
    // for 8.0, and 0xFFF1 is -15 for -1.5.
    s.forecast = {{61, 8.0, -1.5}, {0, 10.0, 2.0}};
    s.playback = {true, "com.apple.Music", "H\xC3\xA9", "", 246, 61, true};
    s.universalControl = UniversalControlState::disabled;
    return s;
}

// Tenths come back as the nearest tenth, so decoded values are compared with a tolerance.
void expectSameState(const TouchBarState& actual, const TouchBarState& expected) {
    // Working copies are needed because the fields compared with a tolerance are overwritten
    // further down.
    TouchBarState a = actual, e = expected;
    // The limit is far below the 0.1 step of the format, so a value that is off by one tenth still
    // fails.
    auto near = [](double x, double y) { return std::fabs(x - y) < 1e-9; };
    EXPECT_TRUE(near(a.temperatureC, e.temperatureC)) << a.temperatureC;
    EXPECT_TRUE(near(a.windKph, e.windKph)) << a.windKph;
    EXPECT_TRUE(near(a.apparentC, e.apparentC)) << a.apparentC;
    // The loop indexes both lists by the same i, so a size mismatch has to stop here. ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_EQ(a.forecast.size(), e.forecast.size());
    for (size_t i = 0; i < a.forecast.size(); ++i) {
        EXPECT_TRUE(near(a.forecast[i].maxC, e.forecast[i].maxC));
        EXPECT_TRUE(near(a.forecast[i].minC, e.forecast[i].minC));
        // Once the near check has run, the expected value replaces the decoded one, so tiny
        // floating-point differences can't fail the exact comparison at the end.
        a.forecast[i].maxC = e.forecast[i].maxC;
        a.forecast[i].minC = e.forecast[i].minC;
    }
    a.temperatureC = e.temperatureC;
    a.windKph = e.windKph;
    a.apparentC = e.apparentC;
    // With the tenths made equal, this compares what is left exactly: flags, enums, texts, day
    // codes and playback.
    EXPECT_EQ(a, e);
}

TEST(TouchBarStatePayloadTest, GoldenSnapshotDecodesAndEncodesExactly) {
    ASSERT_EQ(goldenState.size(), 66u);
    // Three passes follow: the bytes decode to the typed value, the typed value encodes to the
    // bytes, and the decoded value encodes to the same bytes. The last one shows that small
    // floating-point differences from decoding still round to the original tenths.
    auto read = readTouchBarState(goldenState);
    ASSERT_TRUE(read.ok()) << read.error().description();
    expectSameState(*read, goldenStateValue());
    EXPECT_EQ(written(goldenStateValue()), goldenState);
    EXPECT_EQ(written(*read), goldenState);
}

TEST(TouchBarStatePayloadTest, SixByteHeadReadsWithDefaults) {
    // A version byte of 1 followed by zeros is enough to decode, and it must equal a
    // default-constructed state. A changed default in the struct would therefore break this test.
    const Bytes head{0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto read = readTouchBarState(head);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, TouchBarState{});
    EXPECT_TRUE(read->weatherIsDay);
    EXPECT_EQ(read->universalControl, UniversalControlState::unknown);
}

TEST(TouchBarStatePayloadTest, EmptySnapshotWritesEverySection) {
    // clang-format off
    const Bytes expected{0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // head, day
                         0x01, 0x00, 0x00, 0x01, 0x00, 0x00,  // two empty strings
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // weather block, no days
                         0x4D, 0x00, 0x00,                    // playback marker, flags
                         0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // three empty texts
                         0x00, 0x00, 0x00, 0x00,              // duration, elapsed
                         0x55, 0x00};
    // clang-format on
    EXPECT_EQ(written(TouchBarState{}), expected);
    // Reading the 34 bytes back must give the default state again, so empty sections can't be
    // mistaken for missing or damaged ones.
    auto read = readTouchBarState(expected);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, TouchBarState{});
}

TEST(TouchBarStatePayloadTest, ShortHeadIsTooShortWithItsLength) {
    // Lengths 0 to 5 all end inside the head. The error carries the number of bytes received, not
    // the number needed.
    for (size_t length = 0; length < 6; ++length) {
        auto read = readTouchBarState(prefix(goldenState, length));
        ASSERT_FALSE(read.ok()) << length;
        EXPECT_EQ(read.error(), LumaroError::payloadTooShort(static_cast<int64_t>(length)));
    }
}

// Where the golden snapshot is cut decides which sections survive.
TEST(TouchBarStatePayloadTest, CutSnapshotsKeepCompleteSections) {
    // How far the optional sections survive. Each step includes the one before it, so playback
    // also means that the weather block is kept.
    enum class Kept { head, weather, playback };
    struct Row {
        // Number of golden bytes passed to the reader.
        size_t length;
        Kept kept;
        // Forecast days expected to survive; it matters when the weather block is kept.
        size_t days;
        bool city;
        UniversalControlState uc;
    };
    const auto unknown = UniversalControlState::unknown;
    // The day count is at 21 and the days start at 22, five bytes each. A cut at 27 ends right
    // after one whole day, so the weather stays. A cut at 24 leaves two stray bytes, and the
    // first, 0x3D, is not the playback marker 0x4D, so the whole block goes.
    const Row rows[] = {
        {6, Kept::head, 0, false, unknown},
        {12, Kept::head, 0, false, unknown},  // city string incomplete
        {13, Kept::head, 0, true, unknown},
        {21, Kept::head, 0, true, unknown},     // weather block one byte short
        {22, Kept::weather, 0, true, unknown},  // ends right after the day count
        {24, Kept::head, 0, true, unknown},     // part of a day, then not the marker
        {27, Kept::weather, 1, true, unknown},
        {32, Kept::weather, 2, true, unknown},  // ends right after the forecast
        {33, Kept::weather, 2, true, unknown},  // marker alone: default playback
        {34, Kept::weather, 2, true, unknown},  // valid flag missing: default playback
        {60, Kept::weather, 2, true, unknown},  // texts complete, times missing
        {63, Kept::weather, 2, true, unknown},
        {64, Kept::playback, 2, true, unknown},  // no Universal Control section
        {65, Kept::playback, 2, true, unknown},  // marker without its byte
        {66, Kept::playback, 2, true, UniversalControlState::disabled},
    };
    const TouchBarState full = goldenStateValue();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        auto read = readTouchBarState(prefix(goldenState, row.length));
        ASSERT_TRUE(read.ok());
        TouchBarState expected =
            TouchBarState::fromWire(0x39, AirDropMode::everyone, 3, 21.5, row.city ? "Oslo" : "", "", 0, 0, 0, {});
        // The expected state starts from the head fields and the city alone, with zero weather and
        // an empty forecast. The golden weather values are added just for rows that keep the
        // block.
        if (row.kept != Kept::head) {
            expected.humidity = full.humidity;
            expected.windKph = full.windKph;
            expected.apparentC = full.apparentC;
            expected.forecast.assign(full.forecast.begin(),
                                     full.forecast.begin() + static_cast<std::ptrdiff_t>(row.days));
        }
        // Playback is taken whole or not at all: a section cut before its times end gives the
        // default, even when its texts arrived complete.
        if (row.kept == Kept::playback) expected.playback = full.playback;
        expected.universalControl = row.uc;
        expectSameState(*read, expected);
    }
}

TEST(TouchBarStatePayloadTest, EveryCutLengthDecodesOrFailsCleanly) {
    for (size_t length = 0; length <= goldenState.size(); ++length) {
        // A copy of exactly `length` bytes, so the sanitizers see any read past its end.
        const Bytes cut = prefix(goldenState, length);
        // The 67 lengths from 0 to 66 cover each byte boundary, including the empty payload and
        // the full one.
        auto read = readTouchBarState(cut);
        // Past the six-byte head no cut is an error; incomplete sections fall back to defaults
        // instead.
        EXPECT_EQ(read.ok(), length >= 6) << length;
    }
}

TEST(TouchBarStatePayloadTest, ByteAfterForecastThatIsNotTheMarkerDropsTheWeatherBlock) {
    // The first 32 bytes end right after the second day and would keep the weather on their own.
    // The added 0x00 sits where the marker 0x4D belongs, and that one byte changes the outcome.
    Bytes bytes = prefix(goldenState, 32);
    bytes.push_back(0x00);
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->humidity, 0);
    EXPECT_EQ(read->windKph, 0);
    EXPECT_EQ(read->apparentC, 0);
    EXPECT_TRUE(read->forecast.empty());
    EXPECT_EQ(read->playback, MusicPlayback{});
    // The city comes before the weather block, so dropping the block must leave it untouched.
    EXPECT_EQ(read->cityName, "Oslo");
}

TEST(TouchBarStatePayloadTest, UnknownEnumBytesFallBack) {
    // Offsets 2 and 65 are the AirDrop and Universal Control bytes, both 0x02 in the golden
    // snapshot. A value outside the enum resets its own field and does not reject the payload.
    Bytes bytes = goldenState;
    bytes[2] = 0x03;   // AirDrop
    bytes[65] = 0x07;  // Universal Control
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->airDrop, AirDropMode::off);
    EXPECT_EQ(read->universalControl, UniversalControlState::unknown);
}

TEST(TouchBarStatePayloadTest, TrailingBytesAreIgnored) {
    Bytes bytes = goldenState;
    // The snapshot is complete at offset 65, so these two bytes must neither fail the read nor
    // alter a field.
    bytes.insert(bytes.end(), {0xDE, 0xAD});
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    expectSameState(*read, goldenStateValue());
}

TEST(TouchBarStatePayloadTest, ForecastIsWrittenWithAtMostSevenDays) {
    TouchBarState state;
    // The code equals the index, so the last surviving code tells which days were kept: a final 6
    // means the first seven of nine, codes 0 to 6.
    for (uint8_t i = 0; i < 9; ++i) state.forecast.push_back({i, 1.0 * i, -1.0 * i});
    const Bytes bytes = written(state);
    // head 6, two empty strings 6, then humidity, wind, apparent: the count is at 17.
    EXPECT_EQ(bytes[17], 7);
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    // back() on an empty vector is undefined, so the size is asserted before it is used.
    ASSERT_EQ(read->forecast.size(), 7u);
    EXPECT_EQ(read->forecast.back().code, 6);
}

TEST(TouchBarStatePayloadTest, FewerDaysThanAnnouncedReadWhatIsThere) {
    // The count says 3 but only one day follows, then the payload ends.
    Bytes bytes = prefix(goldenState, 27);
    // Offset 21 holds the day count, 2 in the golden snapshot. With 3 announced, the single day in
    // bytes 22 to 26 is read and the payload ends on a day boundary.
    bytes[21] = 0x03;
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->forecast.size(), 1u);
    // Running out of days at that boundary must not discard the rest of the weather block.
    EXPECT_EQ(read->humidity, 65);
}

TEST(TouchBarStatePayloadTest, PlaybackTimesAreWholeSecondsIn16Bits) {
    struct Row {
        double seconds;
        uint8_t hi, lo;
    };
    // Halves round up, so 245.5 gives 246 (0x00F6) while 245.4 gives 245 (0x00F5). Values above
    // 65535, infinity included, stop at 0xFFFF; negative values and NaN become 0.
    const Row rows[] = {
        {245.5, 0x00, 0xF6}, {245.4, 0x00, 0xF5}, {70'000, 0xFF, 0xFF},   {65'535, 0xFF, 0xFF},
        {-3, 0x00, 0x00},    {NAN, 0x00, 0x00},   {INFINITY, 0xFF, 0xFF},
    };
    for (const Row& row : rows) {
        TouchBarState state;
        // Both times get the same value, so one row checks the conversion of both. Their order is
        // covered by the golden snapshot, where 246 comes before 61.
        state.playback.durationSec = row.seconds;
        state.playback.elapsedSec = row.seconds;
        const Bytes bytes = written(state);
        // Empty state: playback marker at 18, texts 21 ... 27, times at 28.
        ASSERT_EQ(bytes.size(), 34u);
        EXPECT_EQ((Bytes{bytes[28], bytes[29], bytes[30], bytes[31]}), (Bytes{row.hi, row.lo, row.hi, row.lo}))
            << row.seconds;
    }
    Bytes bytes = written(TouchBarState{});
    // 0xFFFF must read as unsigned 65535; a signed reading would give -1.
    bytes[28] = bytes[29] = 0xFF;
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->playback.durationSec, 65'535);
}

TEST(TouchBarStatePayloadTest, HumidityIsClampedToAByte) {
    // The first pair names its type so that the braced pairs after it can convert to it.
    // Out-of-range values are held at the nearest end: -5 becomes 0 and 300 becomes 255, where
    // plain truncation would give 251 and 44.
    for (auto [humidity, byte] : {std::pair<int64_t, uint8_t>{-5, 0}, {100, 100}, {300, 255}}) {
        TouchBarState state;
        state.humidity = humidity;
        // Humidity follows the six-byte head and two empty strings of three bytes each, which puts
        // it at offset 12.
        EXPECT_EQ(written(state)[12], byte) << humidity;
    }
}

TEST(TouchBarStatePayloadTest, MissingPlaybackTextsReadAsEmpty) {
    // A playback section whose string list holds only the source.
    const Bytes bytes = bytesOf({{0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
                                 {0x01, 0x00, 0x00, 0x01, 0x00, 0x00},
                                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                 {0x4D, 0x00, 0x01},
                                 {0x01, 0x00, 0x01},
                                 {"x"},
                                 {0x00, 0x0A, 0x00, 0x05},
                                 {0x55, 0x01}});
    // The list count is 1 instead of 3, so title and artist stay empty and the times are read
    // directly after \"x\": 0x000A is 10 and 0x0005 is 5. Assuming three texts would shift what
    // follows.
    auto read = readTouchBarState(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->playback, (MusicPlayback{true, "x", "", "", 10, 5, false}));
    EXPECT_EQ(read->universalControl, UniversalControlState::allowed);
}

// Every case of the command table, typed from its layout, both ways.
TEST(TouchBarCommandPayloadTest, GoldenCommandsDecodeAndEncodeExactly) {
    using C = TouchBarCommand;
    struct Row {
        Bytes bytes;
        TouchBarCommand command;
    };
    // The first byte selects the command. Text arguments form a string list: a count of 1, a
    // two-byte length, then the text, so 0x0010 is 16 for \"com.apple.Safari\". Volume and seek
    // numbers travel as decimal text in such a list, while tile and expose actions are one raw
    // byte.
    const std::vector<Row> rows{
        {bytesOf({{0x00, 0x01, 0x00, 0x10}, {"com.apple.Safari"}}), C::OpenApp{"com.apple.Safari"}},
        {{0x01}, C::WifiSettings{}},
        {{0x02}, C::BluetoothSettings{}},
        {{0x03}, C::ToggleFocus{}},
        {{0x04}, C::CycleAirDrop{}},
        {{0x05}, C::CloseWindow{}},
        {{0x06}, C::MinimizeWindow{}},
        {{0x07, 0x04}, C::TileWindow{TileAction::fill}},
        {{0x07, 0x07}, C::TileWindow{TileAction::topLeftQuarter}},
        {bytesOf({{0x08, 0x01, 0x00, 0x14}, {"com.apple.focus.work"}}), C::SetFocusMode{"com.apple.focus.work"}},
        {{0x08, 0x01, 0x00, 0x00}, C::SetFocusMode{""}},
        {{0x09}, C::RequestWeather{}},
        {{0x0A}, C::MediaPrevious{}},
        {{0x0B}, C::MediaPlayPause{}},
        {{0x0C}, C::MediaNext{}},
        {bytesOf({{0x0D, 0x01, 0x00, 0x07}, {"netease"}}), C::MediaLove{MusicSource::netease}},
        {bytesOf({{0x0D, 0x01, 0x00, 0x0A}, {"appleMusic"}}), C::MediaLove{MusicSource::appleMusic}},
        {bytesOf({{0x0E, 0x01, 0x00, 0x03}, {"150"}}), C::MediaVolume{150}},
        {bytesOf({{0x0E, 0x01, 0x00, 0x02}, {"-5"}}), C::MediaVolume{-5}},
        {{0x0F}, C::MediaMuteToggle{}},
        {bytesOf({{0x10, 0x01, 0x00, 0x04}, {"1000"}}), C::MediaSeek{1000}},
        {bytesOf({{0x10, 0x01, 0x00, 0x01}, {"0"}}), C::MediaSeek{0}},
        {{0x11, 0x03}, C::WindowExpose{WindowExposeAction::spaceNext}},
        {{0x11, 0x00}, C::WindowExpose{WindowExposeAction::appWindows}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.bytes[0]));
        auto read = readTouchBarCommand(row.bytes);
        ASSERT_TRUE(read.ok()) << read.error().description();
        EXPECT_EQ(*read, row.command);
        // The written form must match to the byte, so rows here have to use the writer's own
        // spelling. Other accepted spellings belong in the lenient test.
        EXPECT_EQ(written(row.command), row.bytes);
    }
}

TEST(TouchBarCommandPayloadTest, LenientReads) {
    using C = TouchBarCommand;
    struct Row {
        Bytes bytes;
        TouchBarCommand command;
    };
    // These inputs are read but not written back, because their bytes are not what the writer
    // produces: \"-0\" decodes to 0, which is written as \"0\". A missing or unknown media source
    // becomes appleMusic, and \"QQ\" counts as unknown because names are case-sensitive. With two
    // strings in the list, the first one decides. Volume accepts the full signed 64-bit range.
    const std::vector<Row> rows{
        {{0x0A, 0x99, 0x00}, C::MediaPrevious{}},  // bytes after a plain command
        {{0x0D}, C::MediaLove{MusicSource::appleMusic}},
        {{0x0D, 0x00}, C::MediaLove{MusicSource::appleMusic}},
        {bytesOf({{0x0D, 0x01, 0x00, 0x05}, {"tidal"}}), C::MediaLove{MusicSource::appleMusic}},
        {bytesOf({{0x0D, 0x01, 0x00, 0x02}, {"QQ"}}), C::MediaLove{MusicSource::appleMusic}},
        {bytesOf({{0x0D, 0x02, 0x00, 0x02}, {"qq"}, {0x00, 0x01}, {"x"}}), C::MediaLove{MusicSource::qq}},
        {bytesOf({{0x0E, 0x01, 0x00, 0x03}, {"+15"}}), C::MediaVolume{15}},
        {bytesOf({{0x0E, 0x01, 0x00, 0x13}, {"9223372036854775807"}}), C::MediaVolume{INT64_MAX}},
        {bytesOf({{0x0E, 0x01, 0x00, 0x14}, {"-9223372036854775808"}}), C::MediaVolume{INT64_MIN}},
        {bytesOf({{0x10, 0x01, 0x00, 0x02}, {"-0"}}), C::MediaSeek{0}},
        {bytesOf({{0x00, 0x01, 0x00, 0x00}}), C::OpenApp{""}},
    };
    for (const Row& row : rows) {
        // Several rows share a command byte, so the trace prints the whole payload to tell them
        // apart.
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        auto read = readTouchBarCommand(row.bytes);
        ASSERT_TRUE(read.ok()) << read.error().description();
        EXPECT_EQ(*read, row.command);
    }
}

TEST(TouchBarCommandPayloadTest, RejectedCommands) {
    struct Row {
        Bytes bytes;
        LumaroError error;
    };
    // The number is the length of the whole payload, and the same error also covers malformed
    // content. \"1001\" has four bytes in front of it and four of its own, hence 8.
    auto tooShort = [](int64_t n) { return LumaroError::payloadTooShort(n); };
    // The byte reported is the one not recognised: the command byte for 0x12, but the action byte
    // for 0x07, 0x09, which gives 9.
    auto unknown = [](uint8_t b) { return LumaroError::unknownCommandAction(b); };
    // Seek accepts 0 to 1000, so \"1001\" and \"-1\" fail although they are valid numbers. Number
    // text must be ASCII digits with at most one leading sign: an empty text, a bare sign, a
    // leading space or a trailing letter is refused. The last row is one above INT64_MAX and must
    // fail instead of wrapping.
    const std::vector<Row> rows{
        {{}, tooShort(0)},
        {{0x12}, unknown(18)},
        {{0xFF, 0x00}, unknown(255)},
        {{0x07}, tooShort(1)},
        {{0x07, 0x09}, unknown(9)},
        {{0x07, 0x08}, unknown(8)},
        {{0x11}, tooShort(1)},
        {{0x11, 0x04}, unknown(4)},
        {{0x00}, tooShort(1)},
        {{0x00, 0x00}, tooShort(2)},                          // a list of no strings
        {{0x00, 0x01, 0x00}, tooShort(3)},                    // length cut
        {{0x00, 0x01, 0x00, 0x05, 'a'}, tooShort(5)},         // text cut
        {{0x00, 0x01, 0x00, 0x02, 0xFF, 0xFE}, tooShort(6)},  // not UTF-8
        {{0x08, 0x01}, tooShort(2)},
        {bytesOf({{0x10, 0x01, 0x00, 0x04}, {"1001"}}), tooShort(8)},
        {bytesOf({{0x10, 0x01, 0x00, 0x02}, {"-1"}}), tooShort(6)},
        {{0x10}, tooShort(1)},
        {{0x0E, 0x01, 0x00, 0x00}, tooShort(4)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x02}, {"1a"}}), tooShort(6)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x01}, {"-"}}), tooShort(5)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x01}, {"+"}}), tooShort(5)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x02}, {" 5"}}), tooShort(6)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x02}, {"+-"}}), tooShort(6)},
        {bytesOf({{0x0E, 0x01, 0x00, 0x03}, {"\xEF\xBC\x95"}}), tooShort(7)},  // fullwidth 5
        {bytesOf({{0x0E, 0x01, 0x00, 0x13}, {"9223372036854775808"}}), tooShort(23)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        auto read = readTouchBarCommand(row.bytes);
        ASSERT_FALSE(read.ok());
        // Comparing the complete error also checks the length or byte it carries, not just its
        // kind.
        EXPECT_EQ(read.error(), row.error) << read.error().description();
    }
}

TEST(TouchBarCommandPayloadTest, EveryCutLengthDecodesOrFailsCleanly) {
    // The text is 20 bytes (0x14) after a four-byte start, 24 in all. Unlike a state snapshot,
    // this command has no usable shorter form, so lengths 0 to 23 must all fail.
    const Bytes longest = bytesOf({{0x08, 0x01, 0x00, 0x14}, {"com.apple.focus.work"}});
    for (size_t length = 0; length < longest.size(); ++length) {
        EXPECT_FALSE(readTouchBarCommand(prefix(longest, length)).ok()) << length;
    }
    // The full length has to succeed, otherwise the failures above could come from a bad sample
    // and not from the cuts.
    EXPECT_TRUE(readTouchBarCommand(longest).ok());
}

}  // namespace
