/*
 * Turns untrusted text, either JSON answers or marker files, into plain values without keeping
 * state. The JSON readers parse the body to an object first, then pick fields by name and type, so
 * a field of the wrong type counts as absent or ends the read. Required fields decide whether
 * there is a result at all, while optional ones fall back to defaults. Numbers bound for narrower
 * integer types go through the saturating helpers.
 */
#include "touchbar/status/WeatherReaders.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/JsonCoding.h"
#include "platform/UnicodeText.h"

namespace weather_readers {

namespace {

using platform::json::Json;

// A plain decimal number ("31.2", "-5", "+1e2"); no words such as "nan" or "inf", no hex.
std::optional<double> plainNumber(std::string_view text) {
    // std::from_chars accepts a leading minus but no plus, so one plus is removed first: "+1e2" is
    // parsed as "1e2" and gives 100.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // std::from_chars would accept "nan" and "inf"; this filter stops them by their letters.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "31.2.5" stops at the second point and is refused. "1e999"
    // fails as out of range.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. 2.9 gives 2, -3 gives 0 and 300 gives 255.
uint8_t saturatedByte(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value);
}

int64_t saturatedInteger(double value) {
    if (std::isnan(value)) return 0;
    // The literal is 2^63, one more than the largest int64_t, so equality must saturate too.
    // Doubles below it fit the cast.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

std::optional<Coordinates> readIpLocation(std::string_view body) {
    const auto root = platform::json::parseObject(body);
    if (!root) return std::nullopt;
    if (const Json* success = [&]() -> const Json* {
            const auto it = root->find("success");
            return it == root->end() ? nullptr : &*it;
        }()) {
        // Only an explicit false or 0 rejects the answer; a missing "success", or one of another
        // type, lets the coordinates decide.
        if ((success->is_boolean() && !success->get<bool>()) || (success->is_number() && success->get<double>() == 0)) {
            return std::nullopt;
        }
    }
    const auto latitude = platform::json::number(*root, "latitude");
    const auto longitude = platform::json::number(*root, "longitude");
    if (!latitude || !longitude) return std::nullopt;
    return Coordinates{*latitude, *longitude, platform::json::string(*root, "city").value_or("")};
}

std::optional<std::string> readGeocodedName(std::string_view body, double latitude, double longitude) {
    const auto root = platform::json::parseObject(body);
    if (!root) return std::nullopt;
    const Json* results = platform::json::array(*root, "results");
    if (!results) return std::nullopt;
    for (const auto& entry : *results) {
        if (!entry.is_object()) continue;
        const auto name = platform::json::string(entry, "name");
        const auto lat = platform::json::number(entry, "latitude");
        const auto lon = platform::json::number(entry, "longitude");
        // An incomplete entry is skipped, not treated as a failure, so a later one can still
        // match.
        if (!name || !lat || !lon) continue;
        // Latitude and longitude are compared separately. This keeps a place of the same name
        // elsewhere from supplying the name: for 31.2, 121.5 an entry at 31.9, 121.0 matches, one
        // at 33.0, 121.5 does not.
        if (std::fabs(*lat - latitude) <= 1.0 && std::fabs(*lon - longitude) <= 1.0) return *name;
    }
    return std::nullopt;
}

namespace {

std::vector<WeatherDay> parseDaily(const Json& root) {
    std::vector<WeatherDay> days;
    const Json* daily = platform::json::objectValue(root, "daily");
    if (!daily) return days;
    const Json* codes = platform::json::array(*daily, "weather_code");
    const Json* maxima = platform::json::array(*daily, "temperature_2m_max");
    const Json* minima = platform::json::array(*daily, "temperature_2m_min");
    if (!codes || !maxima || !minima) return days;
    // The three arrays run in parallel, one index per day, so only the length they share can be
    // read.
    const size_t n = std::min({codes->size(), maxima->size(), minima->size()});
    for (size_t i = 0; i < n; ++i) {
        const Json& c = (*codes)[i];
        const Json& hi = (*maxima)[i];
        const Json& lo = (*minima)[i];
        // Stops instead of skipping, because a day is stored without a date and its position tells
        // which day it is. With maxima 30, null, 28 only the first day is kept; skipping would
        // move the third into second place.
        if (!c.is_number() || !hi.is_number() || !lo.is_number()) break;
        days.push_back({saturatedByte(c.get<double>()), hi.get<double>(), lo.get<double>()});
    }
    return days;
}

}  // namespace

Forecast readForecast(std::string_view body) {
    Forecast forecast;
    const auto root = platform::json::parseObject(body);
    const Json* current = root ? platform::json::objectValue(*root, "current") : nullptr;
    // Returns the initial outcome, noCurrent, which therefore covers an unreadable body as well as
    // a missing "current".
    if (!current) return forecast;
    const auto temperature = platform::json::number(*current, "temperature_2m");
    const auto code = platform::json::number(*current, "weather_code");
    if (!temperature || !code) {
        forecast.outcome = Forecast::Outcome::missingFields;
        return forecast;
    }
    forecast.outcome = Forecast::Outcome::ok;
    forecast.temperatureC = *temperature;
    forecast.code = saturatedByte(*code);
    // Without a felt temperature the measured one stands in, while humidity and wind fall back to
    // 0.
    forecast.apparentC = platform::json::number(*current, "apparent_temperature").value_or(*temperature);
    forecast.humidity = saturatedInteger(platform::json::number(*current, "relative_humidity_2m").value_or(0));
    forecast.windKph = platform::json::number(*current, "wind_speed_10m").value_or(0);
    // A missing "is_day" leaves the default, day; a present one means day only as 1 or true.
    if (const auto it = current->find("is_day"); it != current->end()) {
        forecast.isDay = (it->is_number() && it->get<double>() == 1) || (it->is_boolean() && it->get<bool>());
    }
    forecast.daily = parseDaily(*root);
    return forecast;
}

std::optional<Coordinates> readLocationMarker(std::string_view text) {
    text = platform::trimmingWhiteSpace(text);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The bound includes text.size() so that a trailing comma leads to one last, empty piece;
    // substr accepts that position.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Emptiness is tested before trimming: "31.2,,121.5" yields two pieces, but a piece of
        // blanks stays and becomes an empty one.
        if (!piece.empty()) pieces.push_back(platform::trimmingBlanksAndTabs(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    const auto latitude = plainNumber(pieces[0]);
    const auto longitude = plainNumber(pieces[1]);
    if (!latitude || !longitude) return std::nullopt;
    // Pieces after the third are ignored, so a name ends at its first comma.
    return Coordinates{*latitude, *longitude, pieces.size() == 2 ? std::string("自定义") : std::string(pieces[2])};
}

std::optional<std::string> readModelMarker(std::string_view text) {
    const std::string model = platform::lowercased(platform::trimmingWhiteSpace(text));
    if (model.empty()) return std::nullopt;
    // Aliases are matched after trimming and lowercasing, so "CMA" works too. Other names pass
    // through lowercased, without a check against known models.
    if (model == "cma" || model == "中国气象局" || model == "气象局") return "cma_grapes_global";
    if (model == "auto" || model == "自动") return "auto";
    return model;
}

}  // namespace weather_readers
