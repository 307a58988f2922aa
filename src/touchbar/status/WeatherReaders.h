#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "touchbar/wire/TouchBarState.h"

// Pure readers of what the weather service gets from outside: the three answers of the
// location and weather services, and the two marker files. None of them keeps anything.
namespace weather_readers {

struct Coordinates {
    double latitude = 0;
    double longitude = 0;
    std::string name;
    bool operator==(const Coordinates&) const = default;
};

// The IP-geolocation answer: a JSON object with numeric "latitude" and "longitude", a
// "success" that is not false (or 0) and an optional text "city" (empty without one).
std::optional<Coordinates> readIpLocation(std::string_view body);

// The geocoding answer: the first of "results" with a text "name" whose coordinates lie within
// one degree of the given ones; nothing when there is none or the answer is unreadable.
std::optional<std::string> readGeocodedName(std::string_view body, double latitude, double longitude);

// The forecast answer.
struct Forecast {
    enum class Outcome { ok, noCurrent, missingFields };
    Outcome outcome = Outcome::noCurrent;
    uint8_t code = 0;
    double temperatureC = 0;
    double apparentC = 0;
    int64_t humidity = 0;
    double windKph = 0;
    bool isDay = true;
    std::vector<WeatherDay> daily;
};
Forecast readForecast(std::string_view body);

// "latitude, longitude[, name]" of the location marker; the name is "自定义" for two pieces.
std::optional<Coordinates> readLocationMarker(std::string_view text);
// The forecast model a marker names: nothing for an empty one.
std::optional<std::string> readModelMarker(std::string_view text);

// A JSON number as an unsigned byte or a whole number the way the strip carries them:
// toward zero, saturating at the ends.
uint8_t saturatedByte(double value);
int64_t saturatedInteger(double value);

}  // namespace weather_readers
