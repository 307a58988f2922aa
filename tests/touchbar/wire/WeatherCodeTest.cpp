/*
 * Checks how a one-byte weather code becomes a Chinese label and a symbol name. The expected
 * answers come from a second table written out by hand, so a wrong range edge shows up as a
 * disagreement. One test compares the two over the whole byte range; the other repeats chosen
 * edges and gaps as literals that do not depend on that table.
 */
#include <gtest/gtest.h>

#include <string>

#include "touchbar/wire/WeatherCode.h"

namespace {

struct Group {
    std::string name;
    std::string symbol;
    std::string nightSymbol;
};

// The table row every one of the 256 codes falls into, written out range by range.
Group expectedGroup(int code) {
    auto in = [&](int lo, int hi) { return code >= lo && code <= hi; };
    // Codes 0 to 2 are the ones whose night symbol differs from the day symbol.
    if (code == 0) return {"晴", "sun.max.fill", "moon.stars.fill"};
    if (in(1, 2)) return {"多云", "cloud.sun.fill", "cloud.moon.fill"};
    if (code == 3) return {"阴", "cloud.fill", "cloud.fill"};
    if (code == 45 || code == 48) return {"雾", "cloud.fog.fill", "cloud.fog.fill"};
    if (in(51, 57)) return {"毛毛雨", "cloud.drizzle.fill", "cloud.drizzle.fill"};
    if (in(61, 67) || in(80, 82)) return {"雨", "cloud.rain.fill", "cloud.rain.fill"};
    if (in(71, 77) || code == 85 || code == 86) return {"雪", "cloud.snow.fill", "cloud.snow.fill"};
    if (in(95, 99)) return {"雷暴", "cloud.bolt.rain.fill", "cloud.bolt.rain.fill"};
    return {"天气", "cloud.fill", "cloud.fill"};
}

TEST(WeatherCodeTest, EveryCodeFallsIntoItsRow) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        const Group g = expectedGroup(code);
        EXPECT_EQ(WeatherCode::localizedName(c), g.name) << code;
        EXPECT_EQ(WeatherCode::symbolName(c), g.symbol) << code;
        EXPECT_EQ(WeatherCode::symbolName(c, true), g.symbol) << code;
        EXPECT_EQ(WeatherCode::symbolName(c, false), g.nightSymbol) << code;
    }
}

TEST(WeatherCodeTest, BoundariesOfTheRanges) {
    EXPECT_EQ(WeatherCode::localizedName(99), "雷暴");
    EXPECT_EQ(WeatherCode::localizedName(100), "天气");
    EXPECT_EQ(WeatherCode::symbolName(100), "cloud.fill");
    EXPECT_EQ(WeatherCode::symbolName(3, false), "cloud.fill");
    // Codes just outside the ranges, such as 58 after 51 to 57, take the fallback; int(gap) prints
    // a number instead of a character.
    for (uint8_t gap : {4, 49, 58, 60, 68, 78, 79, 83, 84, 87, 94, 255}) {
        EXPECT_EQ(WeatherCode::localizedName(gap), "天气") << int(gap);
    }
}

}  // namespace
