#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/HttpClient.h"
#include "platform/Settings.h"
#include "touchbar/wire/TouchBarState.h"

// The strip's weather: the Mac's location (the "touchbar_location" marker, else an IP lookup
// kept for the process, else a city by time zone), the current conditions and a seven-day
// forecast from the forecast service, kept as a snapshot that is reused for 15 minutes. All
// state lives on its serial queue "com.lumaro.weather"; answers reach callers on the main queue.
class WeatherService : public std::enable_shared_from_this<WeatherService> {
public:
    struct Snapshot {
        uint8_t code = 0;
        double temperatureC = 0;
        double apparentC = 0;
        int64_t humidity = 0;
        double windKph = 0;
        bool isDay = true;
        std::string cityName;
        double latitude = 0;
        double longitude = 0;
        // Seconds since 1970 when the answer was read.
        double fetchedAt = 0;
        std::vector<WeatherDay> daily;
        bool operator==(const Snapshot&) const = default;
    };
    struct Location {
        double latitude = 0;
        double longitude = 0;
        std::string name;
    };
    struct Environment {
        // The 900 s rule runs on its monotonic reading; `fetchedAt` is its wall time.
        const platform::Clock& clock;
        platform::Executor& executor;
        platform::HttpClient& http;
        // The three service addresses (https), each a base to which the fixed paths are added.
        platform::Settings& settings;
        // The folder of the marker files, ending in "/".
        std::function<std::string()> markerFolder;
        // The Mac's time zone identifier ("Asia/Shanghai").
        std::function<std::string()> timeZoneIdentifier;
    };

    static constexpr const char* kQueueLabel = "com.lumaro.weather";
    static constexpr const char* kIpLocationURLKey = "lm.weather.ipLocationURL";
    static constexpr const char* kGeocodingURLKey = "lm.weather.geocodingURL";
    static constexpr const char* kForecastURLKey = "lm.weather.forecastURL";
    static constexpr const char* kDefaultIpLocationURL = "https://ipwho.is";
    static constexpr const char* kDefaultGeocodingURL = "https://geocoding-api.open-meteo.com";
    static constexpr const char* kDefaultForecastURL = "https://api.open-meteo.com";
    static constexpr const char* kLocationMarker = "touchbar_location";
    static constexpr const char* kModelMarker = "touchbar_weather_model";
    static constexpr const char* kDefaultModel = "cma_grapes_global";
    static constexpr double kStaleSeconds = 900;
    static constexpr double kLocateTimeout = 6;
    static constexpr double kForecastTimeout = 8;
    static constexpr size_t kMaxAnswerBytes = 1 << 20;

    static std::shared_ptr<WeatherService> make(Environment environment);

    // The cached snapshot at once (when there is one), then, when `force` is set or the
    // snapshot is older than 15 minutes and no fetch is running, the result of a new fetch
    // (the old snapshot, or none, when it failed). A call that finds a fetch running and has
    // no snapshot to give never hears back.
    void current(bool force, std::function<void(std::optional<Snapshot>)> completion);

    // The forecast model, from the marker at first use, else "cma_grapes_global".
    const std::string& model() const { return model_; }
    // The city of a time zone, else Beijing.
    static Location timeZoneFallback(const std::string& timeZoneIdentifier);
    // The forecast address for a location and model; nothing when it cannot be built.
    std::optional<std::string> forecastURL(double latitude, double longitude, const std::string& model) const;

private:
    enum class Failure { network, decode };
    using LocationDone = std::function<void(Location)>;
    using SnapshotDone = std::function<void(std::optional<Snapshot>)>;
    using WeatherDone = std::function<void(std::optional<Snapshot>, Failure)>;

    explicit WeatherService(Environment environment);
    void fetch(SnapshotDone done);
    void resolveLocation(LocationDone done);
    void ipLocate(LocationDone done);
    void localizeCityName(double latitude, double longitude, std::string english,
                          std::function<void(std::string)> done);
    void requestWeather(const Location& location, const std::string& model, WeatherDone done);
    std::optional<Location> locationFromMarker() const;
    std::optional<std::string> baseURL(const char* key, const char* fallback) const;
    void get(const std::string& url, double timeout, std::function<void(platform::HttpResponse)> done);
    void onQueue(std::function<void(WeatherService&)> step);

    Environment env_;
    platform::QueuePtr queue_;
    std::string model_;
    // Touched on `queue_` only.
    std::optional<Snapshot> latest_;
    double latestAt_ = 0;
    bool inFlight_ = false;
    std::optional<Location> located_;
};
