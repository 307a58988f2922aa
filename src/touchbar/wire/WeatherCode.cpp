/*
 * Sorts a weather code into one of nine groups and reads the group's name or symbol from a table
 * row. The public functions differ only in the field they return, so a code is reassigned in
 * `group` and a text or symbol is changed in `rows`.
 */
#include "touchbar/wire/WeatherCode.h"

#include <array>

namespace {

enum class Group { clear, partlyCloudy, overcast, fog, drizzle, rain, snow, thunder, other };

// Codes in the gaps between the ranges, such as 4, 58 or 90, fall through to `other`, so each byte
// value has a row.
Group group(uint8_t code) {
    if (code == 0) return Group::clear;
    if (code == 1 || code == 2) return Group::partlyCloudy;
    if (code == 3) return Group::overcast;
    if (code == 45 || code == 48) return Group::fog;
    if (code >= 51 && code <= 57) return Group::drizzle;
    // Showers (80 to 82) join steady rain here, as snow showers (85 and 86) join snow below.
    if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82)) return Group::rain;
    if ((code >= 71 && code <= 77) || code == 85 || code == 86) return Group::snow;
    if (code >= 95 && code <= 99) return Group::thunder;
    return Group::other;
}

struct Row {
    const char* name;
    const char* symbol;
    const char* nightSymbol;
};

// One row a group, in the order of `Group`.
constexpr std::array<Row, 9> rows{{
    {"晴", "sun.max.fill", "moon.stars.fill"},
    {"多云", "cloud.sun.fill", "cloud.moon.fill"},
    {"阴", "cloud.fill", "cloud.fill"},
    {"雾", "cloud.fog.fill", "cloud.fog.fill"},
    {"毛毛雨", "cloud.drizzle.fill", "cloud.drizzle.fill"},
    {"雨", "cloud.rain.fill", "cloud.rain.fill"},
    {"雪", "cloud.snow.fill", "cloud.snow.fill"},
    {"雷暴", "cloud.bolt.rain.fill", "cloud.bolt.rain.fill"},
    {"天气", "cloud.fill", "cloud.fill"},
}};
// Catches a missing row but not two swapped ones; the order must be kept by hand.
static_assert(rows.size() == static_cast<size_t>(Group::other) + 1);

const Row& row(uint8_t code) { return rows[static_cast<size_t>(group(code))]; }

}  // namespace

namespace WeatherCode {

std::string localizedName(uint8_t code) { return row(code).name; }

std::string symbolName(uint8_t code) { return row(code).symbol; }

std::string symbolName(uint8_t code, bool isDay) { return isDay ? row(code).symbol : row(code).nightSymbol; }

}  // namespace WeatherCode
