// Feeds arbitrary answers to the three weather readers and the two marker readers: none may
// crash, and what they read must be usable as it is (finite coordinates, days no longer than
// the answer's arrays allow).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "touchbar/status/WeatherReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto ip = weather_readers::readIpLocation(text)) {
        if (!std::isfinite(ip->latitude) || !std::isfinite(ip->longitude)) std::abort();
        (void)weather_readers::readGeocodedName(text, ip->latitude, ip->longitude);
    }
    (void)weather_readers::readGeocodedName(text, 31.2, 121.4);

    const auto forecast = weather_readers::readForecast(text);
    if (forecast.outcome != weather_readers::Forecast::Outcome::ok && !forecast.daily.empty()) std::abort();
    if (forecast.daily.size() > size) std::abort();

    if (const auto marker = weather_readers::readLocationMarker(text)) {
        if (!std::isfinite(marker->latitude) || !std::isfinite(marker->longitude)) std::abort();
    }
    if (const auto model = weather_readers::readModelMarker(text)) {
        if (model->empty()) std::abort();
    }
    return 0;
}
