/*
 * Maps a numeric weather code to a Chinese label and an icon name. Both lookups go through one
 * grouping function, so a code's label and icon cannot disagree about the kind of weather. The
 * day-aware icon lookup overrides two groups at night and leaves the rest to the plain one.
 */
#include "touchbar/WeatherCode.h"

namespace {

enum class Group { clear, partlyCloudy, overcast, fog, drizzle, rain, snow, thunder, other };

// The ranges have gaps on purpose of the fallback: 58, for example, lies past the drizzle range
// and before rain, so it lands in other.
Group group(uint8_t code) {
    if (code == 0) return Group::clear;
    if (code == 1 || code == 2) return Group::partlyCloudy;
    if (code == 3) return Group::overcast;
    if (code == 45 || code == 48) return Group::fog;
    if (code >= 51 && code <= 57) return Group::drizzle;
    // Rain covers two separate ranges: 67 and 80 are both rain, while 71 to 77 between them is
    // snow.
    if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82)) return Group::rain;
    if ((code >= 71 && code <= 77) || code == 85 || code == 86) return Group::snow;
    if (code >= 95 && code <= 99) return Group::thunder;
    return Group::other;
}

}  // namespace

namespace WeatherCode {

std::string localizedName(uint8_t code) {
    switch (group(code)) {
        case Group::clear:
            return "晴";
        case Group::partlyCloudy:
            return "多云";
        case Group::overcast:
            return "阴";
        case Group::fog:
            return "雾";
        case Group::drizzle:
            return "毛毛雨";
        case Group::rain:
            return "雨";
        case Group::snow:
            return "雪";
        case Group::thunder:
            return "雷暴";
        case Group::other:
            break;
    }
    // Reached for the other group: a generic label instead of an empty one.
    return "天气";
}

std::string symbolName(uint8_t code) {
    switch (group(code)) {
        case Group::clear:
            return "sun.max.fill";
        case Group::partlyCloudy:
            return "cloud.sun.fill";
        case Group::overcast:
            return "cloud.fill";
        case Group::fog:
            return "cloud.fog.fill";
        case Group::drizzle:
            return "cloud.drizzle.fill";
        case Group::rain:
            return "cloud.rain.fill";
        case Group::snow:
            return "cloud.snow.fill";
        case Group::thunder:
            return "cloud.bolt.rain.fill";
        case Group::other:
            break;
    }
    return "cloud.fill";
}

std::string symbolName(uint8_t code, bool isDay) {
    // Clear and partly cloudy are the groups whose icons show the sun; code 3 at night still gives
    // "cloud.fill".
    if (!isDay) {
        if (group(code) == Group::clear) return "moon.stars.fill";
        if (group(code) == Group::partlyCloudy) return "cloud.moon.fill";
    }
    return symbolName(code);
}

}  // namespace WeatherCode
