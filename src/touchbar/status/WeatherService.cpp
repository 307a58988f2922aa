/*
 * Supplies current weather from a cached snapshot and refreshes it over HTTP when it is stale or
 * the caller insists. A refresh resolves a location, requests the forecast for it and, if the
 * chosen model yields no usable data, asks once more with "auto". The cache, the located place and
 * the in-flight flag are used in steps on one serial queue, which stands in for a lock. HTTP
 * answers hop back to that queue before they are handled, and callers are answered on the main
 * queue.
 */
#include "touchbar/status/WeatherService.h"

#include <cmath>
#include <map>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"
#include "touchbar/status/StatusText.h"
#include "touchbar/status/WeatherReaders.h"

namespace {

using status_text::floating;

using lumaro_log::log;

constexpr size_t kMaxMarkerBytes = 64 * 1024;
constexpr size_t kBodyExcerptCharacters = 160;

// Everything but the unreserved characters is percent-encoded, so a value can never end the
// query item or add one.
std::string queryValue(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15 for
    // non-ASCII text as well. Each byte is encoded on its own: a space, 0x20, becomes "%20", and a
    // three-byte character becomes three such groups.
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

const std::map<std::string, WeatherService::Location>& timeZoneCities() {
    static const std::map<std::string, WeatherService::Location> cities{
        {"Asia/Shanghai", {31.2304, 121.4737, "上海"}},  {"Asia/Chongqing", {29.563, 106.5516, "重庆"}},
        {"Asia/Harbin", {45.8038, 126.535, "哈尔滨"}},   {"Asia/Urumqi", {43.8256, 87.6168, "乌鲁木齐"}},
        {"Asia/Kashgar", {39.4704, 75.9898, "喀什"}},    {"Asia/Hong_Kong", {22.3193, 114.1694, "中国香港"}},
        {"Asia/Macau", {22.1987, 113.5439, "中国澳门"}}, {"Asia/Taipei", {25.033, 121.5654, "中国台湾"}},
        {"Asia/Tokyo", {35.6762, 139.6503, "东京"}},     {"Asia/Singapore", {1.3521, 103.8198, "新加坡"}},
    };
    return cities;
}

std::optional<std::string> readMarker(const std::string& folder, const char* name) {
    // The two parts are joined as they are, so the folder must already end with its separator.
    return platform::files::readFile(folder + name, kMaxMarkerBytes);
}

// The first characters of an answer for a log line; nothing when it is not UTF-8.
std::string bodyExcerpt(const std::optional<std::string>& body) {
    if (!body) return "";
    if (!platform::isValidUTF8(reinterpret_cast<const uint8_t*>(body->data()), body->size())) return "";
    // Cut by characters, not bytes, so the excerpt does not end inside a multi-byte character.
    const auto prefix = platform::prefixOfCharacters(*body, kBodyExcerptCharacters);
    return LumaroGestureLog::escaped(prefix, 1024);
}

}  // namespace

// The service has to be owned by a shared_ptr: onQueue and get rely on weak_from_this, and without
// an owner that pointer is empty and their steps would be dropped.
std::shared_ptr<WeatherService> WeatherService::make(Environment environment) {
    return std::shared_ptr<WeatherService>(new WeatherService(std::move(environment)));
}

// queue_ is made from env_.executor, so env_ must be declared before queue_ in the class.
WeatherService::WeatherService(Environment environment)
    : env_(std::move(environment)), queue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::utility)) {
    const auto marker = readMarker(env_.markerFolder(), kModelMarker);
    // The model is settled here and reused by each fetch, so an edited model marker does not
    // affect a running service. The location marker, by contrast, is read again for each fetch.
    model_ = (marker ? weather_readers::readModelMarker(*marker) : std::nullopt).value_or(kDefaultModel);
}

// Runs a step on the serial queue. Waiting steps hold the service only weakly, so they do not
// prolong its life, and a step whose service is gone is dropped along with its callbacks. While a
// step runs, the strong reference keeps the service alive, which is what lets the handlers below
// capture a plain this.
void WeatherService::onQueue(std::function<void(WeatherService&)> step) {
    queue_->async([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// With a cached snapshot the caller is answered from it at once, and a second time when a refresh
// follows. The completion must therefore cope with repeated calls.
void WeatherService::current(bool force, std::function<void(std::optional<Snapshot>)> completion) {
    onQueue([force, completion = std::move(completion)](WeatherService& self) {
        // Age is measured on uptime, not wall time, so setting the clock does not disturb it. A
        // snapshot exactly kStaleSeconds old still counts as fresh.
        const bool stale = !self.latest_ || self.env_.clock.uptime() - self.latestAt_ > kStaleSeconds;
        if (self.latest_) {
            self.env_.executor.mainQueue().async([completion, snapshot = self.latest_] { completion(snapshot); });
        }
        // force overrides freshness but not a running fetch, so at most one refresh is under way.
        if (!(force || stale) || self.inFlight_) return;
        // Cleared only when the fetch reports back, so every path below fetch has to call its
        // callback, on failure too. A path that forgot would block later refreshes.
        self.inFlight_ = true;
        self.fetch([weak = self.weak_from_this(), completion](std::optional<Snapshot> snapshot) {
            auto me = weak.lock();
            if (!me) return;
            me->onQueue([completion, snapshot = std::move(snapshot)](WeatherService& s) {
                s.inFlight_ = false;
                // A failed refresh keeps the old snapshot and its old time: the caller gets the
                // previous weather, and a stale cache is tried again on the next call. The answer
                // is empty only if no fetch has succeeded yet.
                if (snapshot) {
                    s.latest_ = snapshot;
                    s.latestAt_ = s.env_.clock.uptime();
                }
                // The snapshot is copied into the closure because latest_ belongs to the serial
                // queue and must not be read from the main one.
                s.env_.executor.mainQueue().async([completion, answer = s.latest_] { completion(answer); });
            });
        });
    });
}

// --- location ---

WeatherService::Location WeatherService::timeZoneFallback(const std::string& timeZoneIdentifier) {
    const auto& cities = timeZoneCities();
    // A zone outside the table, such as "Europe/Paris", gets the default city below.
    if (const auto it = cities.find(timeZoneIdentifier); it != cities.end()) return it->second;
    return {39.9042, 116.4074, "北京"};
}

std::optional<WeatherService::Location> WeatherService::locationFromMarker() const {
    const auto text = readMarker(env_.markerFolder(), kLocationMarker);
    if (!text) return std::nullopt;
    const auto marker = weather_readers::readLocationMarker(*text);
    if (!marker) return std::nullopt;
    return Location{marker->latitude, marker->longitude, marker->name};
}

// Tries the marker file first, then the place found earlier, then an IP lookup. Since the marker
// is consulted each time, adding or removing it takes effect on the next fetch even when a located
// place is cached.
void WeatherService::resolveLocation(LocationDone done) {
    if (auto marker = locationFromMarker()) return done(std::move(*marker));
    if (located_) return done(*located_);
    ipLocate(std::move(done));
}

void WeatherService::ipLocate(LocationDone done) {
    const auto base = baseURL(kIpLocationURLKey, kDefaultIpLocationURL);
    // The time zone's city is handed on but not stored in located_, so the next fetch tries the IP
    // lookup again.
    const auto fallback = [this] { return timeZoneFallback(env_.timeZoneIdentifier()); };
    if (!base) return done(fallback());
    get(*base + "/", kLocateTimeout, [this, done, fallback](platform::HttpResponse response) {
        if (response.error != platform::HttpError::none) {
            log("触控栏天气：IP 定位失败 " + response.errorText);
            return done(fallback());
        }
        const auto found = weather_readers::readIpLocation(response.body.value_or(""));
        if (!found) {
            log("触控栏天气：IP 定位返回体解不出经纬度");
            return done(fallback());
        }
        // Only this success path fills located_. The coordinates stay those of the IP answer; the
        // geocoder can change nothing but the name.
        const auto finish = [this, done, latitude = found->latitude, longitude = found->longitude](std::string name) {
            log("触控栏天气：IP 定位 → " + LumaroGestureLog::escaped(name) + " (" + floating(latitude) + "," +
                floating(longitude) + ")");
            located_ = Location{latitude, longitude, name};
            done(*located_);
        };
        // With no city there is nothing to search for, so the place is kept with an empty name.
        if (found->name.empty()) return finish("");
        localizeCityName(found->latitude, found->longitude, found->name, finish);
    });
}

// Looks up the Chinese name of a city. A refused address, a failed request or no nearby match all
// end in the original name, so done gets a usable text and the location is not lost over a label.
void WeatherService::localizeCityName(double latitude, double longitude, std::string english,
                                      std::function<void(std::string)> done) {
    const auto base = baseURL(kGeocodingURLKey, kDefaultGeocodingURL);
    if (!base) return done(english);
    const std::string url = *base + "/v1/search?name=" + queryValue(english) + "&language=zh&count=5";
    get(url, kLocateTimeout, [done, english, latitude, longitude](platform::HttpResponse response) {
        std::optional<std::string> name;
        if (response.error == platform::HttpError::none && response.body) {
            name = weather_readers::readGeocodedName(*response.body, latitude, longitude);
        }
        done(name.value_or(english));
    });
}

// --- the forecast ---

std::optional<std::string> WeatherService::baseURL(const char* key, const char* fallback) const {
    std::string base = env_.settings.string(key).value_or(fallback);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Only an https address with a host and nothing after it: the paths and queries are ours.
    constexpr std::string_view scheme = "https://";
    if (base.size() <= scheme.size() || base.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    for (const unsigned char c : base) {
        // A '?' or '#' in the base would turn the appended path into part of a query or fragment,
        // and '@' would make what precedes it user information instead of the host.
        if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#' || c == '\\' || c == '@') return std::nullopt;
    }
    return base;
}

std::optional<std::string> WeatherService::forecastURL(double latitude, double longitude,
                                                       const std::string& model) const {
    const auto base = baseURL(kForecastURLKey, kDefaultForecastURL);
    // Non-finite coordinates would be written as "nan" or "inf" into the query, so no address is
    // built for them.
    if (!base || !std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
    std::string url =
        *base + "/v1/forecast?latitude=" + floating(latitude) + "&longitude=" + floating(longitude) +
        "&current=temperature_2m,apparent_temperature,relative_humidity_2m," + "wind_speed_10m,weather_code,is_day" +
        "&daily=weather_code,temperature_2m_max,temperature_2m_min" + "&forecast_days=7" + "&timezone=auto";
    // "auto" is this program's own word for no particular model, so the item is left out. Other
    // names may come from the marker file and are encoded.
    if (model != "auto" && !model.empty()) url += "&models=" + queryValue(model);
    return url;
}

// Handlers passed as done run as steps of the serial queue, so they may use located_ and model_
// without a lock. If the service is gone when the answer arrives, done is not called.
void WeatherService::get(const std::string& url, double timeout, std::function<void(platform::HttpResponse)> done) {
    platform::HttpGetRequest request;
    request.url = url;
    request.timeoutSeconds = timeout;
    request.maxBodyBytes = kMaxAnswerBytes;
    // The answer lands on a global queue, which outlives this service, and hops to ours.
    env_.http.get(request, env_.executor.globalQueue(platform::Priority::utility),
                  [weak = weak_from_this(), done = std::move(done)](platform::HttpResponse response) {
                      if (auto self = weak.lock()) {
                          self->onQueue([done, response = std::move(response)](WeatherService&) { done(response); });
                      }
                  });
}

// Requests and decodes one forecast. The failure kind tells fetch whether another model might
// help: network when the request itself failed, decode when the address was refused or the answer
// lacked needed data.
void WeatherService::requestWeather(const Location& location, const std::string& model, WeatherDone done) {
    const auto url = forecastURL(location.latitude, location.longitude, model);
    if (!url) {
        log("触控栏天气：坐标不合法（" + floating(location.latitude) + "," + floating(location.longitude) + "）");
        return done(std::nullopt, Failure::decode);
    }
    get(*url, kForecastTimeout, [this, location, model, done](platform::HttpResponse response) {
        if (response.error != platform::HttpError::none) {
            log("触控栏天气：请求失败 " + response.errorText);
            return done(std::nullopt, Failure::network);
        }
        const auto forecast = weather_readers::readForecast(response.body.value_or(""));
        using Outcome = weather_readers::Forecast::Outcome;
        if (forecast.outcome == Outcome::noCurrent) {
            log("触控栏天气：返回体解不出 current（模式=" + model + "）" + bodyExcerpt(response.body));
            return done(std::nullopt, Failure::decode);
        }
        if (forecast.outcome == Outcome::missingFields) {
            log("触控栏天气：缺少温度或天气代码字段（模式=" + model + "）");
            return done(std::nullopt, Failure::decode);
        }
        // Filled by position, so the order must match Snapshot's fields. Name and coordinates come
        // from the requested location, not from the answer, and the time is when the answer was
        // handled.
        Snapshot snapshot{forecast.code,      forecast.temperatureC, forecast.apparentC, forecast.humidity,
                          forecast.windKph,   forecast.isDay,        location.name,      location.latitude,
                          location.longitude, env_.clock.wallTime(), forecast.daily};
        log("触控栏天气：" + LumaroGestureLog::escaped(location.name) + " " + floating(snapshot.temperatureC) +
            "°C 体感" + floating(snapshot.apparentC) + "°C 湿度" + std::to_string(snapshot.humidity) + "% " + "风速" +
            floating(snapshot.windKph) + " code=" + std::to_string(snapshot.code) + " 白天=" +
            (snapshot.isDay ? "true" : "false") + " 预报" + std::to_string(snapshot.daily.size()) + "天 模式=" + model);
        // The failure value means nothing when a snapshot is present; fetch looks at the snapshot
        // first.
        done(std::move(snapshot), Failure::decode);
    });
}

void WeatherService::fetch(SnapshotDone done) {
    resolveLocation([this, done](Location location) {
        requestWeather(location, model_, [this, location, done](std::optional<Snapshot> snapshot, Failure failure) {
            if (snapshot) return done(std::move(snapshot));
            // Only a decode failure leads to a retry, since changing the model would not mend a
            // failed connection. When the model is already "auto" the second request would be the
            // same, so it is skipped.
            if (failure == Failure::decode && model_ != "auto") {
                log("触控栏天气：模式 " + model_ + " 没解出数据，退回 best_match 重试一次");
                // Calls requestWeather directly, not fetch, which limits the retry to one and
                // reuses the resolved location. model_ is unchanged, so the next fetch starts with
                // the configured model again.
                return requestWeather(location, "auto",
                                      [done](std::optional<Snapshot> retry, Failure) { done(std::move(retry)); });
            }
            done(std::nullopt);
        });
    });
}
