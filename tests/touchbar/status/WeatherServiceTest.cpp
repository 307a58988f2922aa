/*
 * Runs the weather service against scripted HTTP answers and checks its requests, snapshots and
 * log lines. A place comes from the location marker, else from an IP lookup whose city name is
 * then looked up by geocoding, else from the time zone; the forecast request follows. Tests call
 * ask() to start a fetch and then answer() or reply() once per request, in the order the service
 * sends them. Marker files and settings are written before the service that is to use them is
 * made. The JSON and marker readers are also called directly for their edge cases.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "touchbar/status/WeatherReaders.h"
#include "touchbar/status/WeatherService.h"

namespace {

using platform::HttpError;
using platform::HttpResponse;
using Snapshot = WeatherService::Snapshot;

// Each service gets its own port, so the start of a requested URL tells which one was asked.
constexpr const char* kIp = "https://127.0.0.1:1";
constexpr const char* kGeo = "https://127.0.0.1:2";
constexpr const char* kForecast = "https://127.0.0.1:3";
// The fixed part of a forecast URL, compared character by character, so the order of the fields
// counts. A "&models=" part follows it unless the model is auto.
constexpr const char* kQuery =
    "&current=temperature_2m,apparent_temperature,relative_humidity_2m,wind_speed_10m,weather_code,is_day"
    "&daily=weather_code,temperature_2m_max,temperature_2m_min&forecast_days=7&timezone=auto";

// daily is raw JSON put in as it stands; when it is empty the "daily" key is left out altogether.
// std::to_string writes six decimals, so 21.5 goes out as 21.500000 and must still read back as
// 21.5.
std::string forecastBody(double temperature, const std::string& daily = "") {
    return R"({"current":{"temperature_2m":)" + std::to_string(temperature) +
           R"(,"apparent_temperature":19.5,"relative_humidity_2m":61,"wind_speed_10m":7.2,"weather_code":3,"is_day":1})" +
           (daily.empty() ? "" : ",\"daily\":" + daily) + "}";
}

// The service on virtual queues and a scripted HTTP client; every address points at loopback.
class WeatherServiceTest : public ::testing::Test {
protected:
    WeatherServiceTest() {
        settings.setString(WeatherService::kIpLocationURLKey, kIp);
        settings.setString(WeatherService::kGeocodingURLKey, kGeo);
        settings.setString(WeatherService::kForecastURLKey, kForecast);
    }

    // The two lambdas read the home path and the zone at the moment they are called, and they
    // capture the fixture, so they are valid only while it lives.
    std::shared_ptr<WeatherService> make() {
        return WeatherService::make(
            {clock, executor, http, settings, [this] { return log.home().path() + "/"; }, [this] { return zone; }});
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the service can look for it. An existing marker is overwritten.
    void marker(const char* name, const std::string& text) { std::ofstream(log.home() / name) << text; }
    void answer(const std::string& body) { reply({HttpError::none, "", 200, body, false}); }
    // Running the executor afterwards lets the service act on the answer, so a follow-up request,
    // such as the forecast after an IP lookup, is already pending on return. A failed ASSERT here
    // leaves only this helper; the test itself goes on.
    void reply(HttpResponse response) {
        ASSERT_GT(http.pendingCount(), 0u);
        http.answerNext(std::move(response));
        executor.runUntilIdle();
    }
    // Empty as long as nothing has been requested.
    std::string lastURL() const { return http.lastGet() ? http.lastGet()->url : ""; }
    // Asks and collects every answer the call gets.
    std::vector<std::optional<Snapshot>>& ask(WeatherService& service, bool force) {
        // The callback and the test both hold a reference to this element while later calls add
        // more. A deque keeps such references valid on emplace_back; a vector could move its
        // elements and leave them dangling.
        auto& answers = calls.emplace_back();
        // The callback may run more than once: with a cached snapshot first and with the fetched
        // one later, so answers are appended and not overwritten.
        service.current(force, [&answers](std::optional<Snapshot> s) { answers.push_back(std::move(s)); });
        executor.runUntilIdle();
        return answers;
    }

    LogCapture log;
    platform::TestClock clock;
    // Built from the clock, which therefore has to be declared first.
    platform::VirtualExecutor executor{clock};
    platform::ScriptedHttpClient http;
    platform::MemorySettings settings;
    std::string zone = "Asia/Shanghai";
    std::deque<std::vector<std::optional<Snapshot>>> calls;
};

TEST_F(WeatherServiceTest, TheLocationMarkerDecidesThePlaceAndTheRequestIsExact) {
    marker("touchbar_location", " 31.2, 121.4 \n");
    auto service = make();
    auto& answers = ask(*service, false);
    // Comparing the whole list also proves that no IP or geocoding request went out. Without a
    // model marker the model is cma_grapes_global.
    EXPECT_EQ(http.requestedURLs(),
              std::vector<std::string>{std::string(kForecast) + "/v1/forecast?latitude=31.2&longitude=121.4" + kQuery +
                                       "&models=cma_grapes_global"});
    EXPECT_EQ(http.lastGet()->timeoutSeconds, 8);
    EXPECT_EQ(http.lastGet()->maxBodyBytes, 1u << 20);
    // The three arrays are joined by index: day 0 takes code 1, maximum 25 and minimum 15 from the
    // first elements.
    answer(forecastBody(21.5, R"({"weather_code":[1,2],"temperature_2m_max":[25,26],"temperature_2m_min":[15,16]})"));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    // The time can be compared exactly because the test does not advance the clock between the
    // fetch and this line.
    const Snapshot expected{
        3, 21.5, 19.5, 61, 7.2, true, "自定义", 31.2, 121.4, clock.wallTime(), {{1, 25, 15}, {2, 26, 16}}};
    EXPECT_EQ(*answers[0], expected);
    EXPECT_EQ(
        log.count(
            "触控栏天气：自定义 21.5°C 体感19.5°C 湿度61% 风速7.2 code=3 白天=true 预报2天 模式=cma_grapes_global"),
        1u)
        << log.dump();
}

TEST_F(WeatherServiceTest, LocationMarkersAreReadLeniently) {
    using weather_readers::Coordinates;
    using weather_readers::readLocationMarker;
    EXPECT_EQ(readLocationMarker("31.2, 121.4"), (Coordinates{31.2, 121.4, "自定义"}));
    // Empty pieces between commas are skipped, so 121 counts as the second piece here. Pieces
    // after the third, like the x below, are ignored, and without a third piece the name is 自定义.
    EXPECT_EQ(readLocationMarker("31,,121"), (Coordinates{31, 121, "自定义"}));
    EXPECT_EQ(readLocationMarker("31.2,121.4,上海,x"), (Coordinates{31.2, 121.4, "上海"}));
    EXPECT_EQ(readLocationMarker("\t-33.9,\t+151.2 \n"), (Coordinates{-33.9, 151.2, "自定义"}));
    // Both numbers must be finite decimals: nan, inf and hexadecimal are refused although
    // functions like strtod would take them.
    for (const char* bad : {"a,b", "上海", "31.2", "nan,1", "inf,1", "0x10,1", "31.2;121.4", ""}) {
        EXPECT_EQ(readLocationMarker(bad), std::nullopt) << bad;
    }

    // An unreadable marker leaves the place to the next source.
    marker("touchbar_location", "a,b");
    auto service = make();
    ask(*service, false);
    EXPECT_EQ(lastURL(), std::string(kIp) + "/");
    // The IP lookup has a shorter limit than the 8 seconds of the forecast.
    EXPECT_EQ(http.lastGet()->timeoutSeconds, 6);
}

TEST_F(WeatherServiceTest, TheModelMarkerPicksTheModel) {
    using weather_readers::readModelMarker;
    // Known aliases are trimmed and mapped to a model name, other names pass through as they are,
    // and a blank marker counts as none.
    EXPECT_EQ(readModelMarker(" CMA \n"), "cma_grapes_global");
    EXPECT_EQ(readModelMarker("中国气象局"), "cma_grapes_global");
    EXPECT_EQ(readModelMarker("AUTO"), "auto");
    EXPECT_EQ(readModelMarker("ecmwf_ifs04"), "ecmwf_ifs04");
    EXPECT_EQ(readModelMarker(" \n"), std::nullopt);

    marker("touchbar_location", "31.2,121.4");
    marker("touchbar_weather_model", "自动");
    auto service = make();
    EXPECT_EQ(service->model(), "auto");
    ask(*service, false);
    // With auto the parameter is left out and not sent as "models=auto".
    EXPECT_EQ(lastURL().find("&models="), std::string::npos) << lastURL();

    marker("touchbar_weather_model", "my model&x=1");
    // The model is percent-encoded, so its & and = stay part of the value and cannot add a query
    // parameter. Whole coordinates are written with one decimal, 1 as 1.0. Should the URL be
    // missing, substr throws on the empty string and the test fails.
    EXPECT_EQ(make()->forecastURL(1, 2, "my model&x=1").value_or("").substr(std::string(kForecast).size()),
              std::string("/v1/forecast?latitude=1.0&longitude=2.0") + kQuery + "&models=my%20model%26x%3D1");
    settings.setString(WeatherService::kForecastURLKey, "http://127.0.0.1:3");
    // A plain http address yields no URL, even for loopback.
    EXPECT_EQ(make()->forecastURL(1, 2, "auto"), std::nullopt);
}

TEST_F(WeatherServiceTest, AnUnreadableAnswerIsRetriedOnceWithAutoButATransportErrorIsNot) {
    marker("touchbar_location", "31.2,121.4");
    auto service = make();
    auto& first = ask(*service, false);
    // Valid JSON without a "current" object: the transport worked but the answer is unreadable,
    // which is the case that earns the one retry.
    answer("{}");
    EXPECT_EQ(log.count("触控栏天气：返回体解不出 current（模式=cma_grapes_global）{}"), 1u) << log.dump();
    EXPECT_EQ(log.count("触控栏天气：模式 cma_grapes_global 没解出数据，退回 best_match 重试一次"), 1u);
    EXPECT_EQ(lastURL(), std::string(kForecast) + "/v1/forecast?latitude=31.2&longitude=121.4" + kQuery);
    // This answer has a temperature but no weather code, so it logs a different text from the one
    // above. The model is already auto, so no further retry follows.
    answer(R"({"current":{"temperature_2m":1}})");
    EXPECT_EQ(log.count("触控栏天气：缺少温度或天气代码字段（模式=auto）"), 1u);
    EXPECT_EQ(http.pendingCount(), 0u);
    // The caller hears once, after both attempts, and not once per attempt.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], std::nullopt);

    // Still stale, so the next call tries again; a transport failure ends it.
    auto& second = ask(*service, false);
    reply({HttpError::timedOut, "timed out", 0, std::nullopt, false});
    EXPECT_EQ(log.count("触控栏天气：请求失败 timed out"), 1u);
    EXPECT_EQ(http.pendingCount(), 0u);
    // Two requests came from the first call and one from the second; a retry would have made it
    // four.
    EXPECT_EQ(http.requestedURLs().size(), 3u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], std::nullopt);
}

TEST_F(WeatherServiceTest, TheForecastReaderKeepsTheDaysItCanRead) {
    using weather_readers::readForecast;
    // The shortest array sets the number of days: 7, 7 and 5 values give 5 days.
    EXPECT_EQ(readForecast(forecastBody(1, R"({"weather_code":[1,2,3,4,5,6,7],"temperature_2m_max":[1,2,3,4,5,6,7],
                                           "temperature_2m_min":[1,2,3,4,5]})"))
                  .daily.size(),
              5u);
    // Reading stops at the first day with a value missing. The null at index 3 leaves days 0 to 2,
    // and day 4 is dropped although it is complete.
    EXPECT_EQ(readForecast(forecastBody(1, R"({"weather_code":[1,2,3,4,5],"temperature_2m_max":[1,2,3,null,5],
                                           "temperature_2m_min":[1,2,3,4,5]})"))
                  .daily.size(),
              3u);
    EXPECT_TRUE(readForecast(forecastBody(1, R"({"weather_code":[1]})")).daily.empty());

    // Only temperature and weather code are required. The felt temperature falls back to the
    // measured one, here -3.5, and the humidity to 0.
    const auto bare = readForecast(R"({"current":{"temperature_2m":-3.5,"weather_code":300}})");
    EXPECT_EQ(bare.outcome, weather_readers::Forecast::Outcome::ok);
    EXPECT_TRUE(bare.isDay);  // missing means day
    EXPECT_EQ(bare.apparentC, -3.5);
    EXPECT_EQ(bare.humidity, 0);
    EXPECT_EQ(bare.code, 255);  // saturates
    EXPECT_FALSE(readForecast(R"({"current":{"temperature_2m":1,"weather_code":1,"is_day":0}})").isDay);
    // A "current" that is not an object and a text that is not JSON at all end in the same
    // outcome.
    EXPECT_EQ(readForecast(R"({"current":[]})").outcome, weather_readers::Forecast::Outcome::noCurrent);
    EXPECT_EQ(readForecast("\xff").outcome, weather_readers::Forecast::Outcome::noCurrent);
}

TEST_F(WeatherServiceTest, ASnapshotIsReusedForFifteenMinutes) {
    marker("touchbar_location", "31.2,121.4");
    auto service = make();
    auto& atStart = ask(*service, false);
    answer(forecastBody(10));
    ASSERT_EQ(atStart.size(), 1u);

    // 600 seconds are within the fifteen minutes, so the cached snapshot is the only answer and no
    // request starts.
    clock.advance(600);
    auto& tenMinutes = ask(*service, false);
    EXPECT_EQ(http.pendingCount(), 0u);
    ASSERT_EQ(tenMinutes.size(), 1u);
    EXPECT_EQ(tenMinutes[0]->temperatureC, 10);

    // 600 + 360 = 960 seconds, sixteen minutes, so the snapshot is now stale: the call gets it at
    // once and a second answer when the refresh is done.
    clock.advance(360);
    auto& sixteenMinutes = ask(*service, false);
    ASSERT_EQ(sixteenMinutes.size(), 1u);  // the cached one at once
    EXPECT_EQ(sixteenMinutes[0]->temperatureC, 10);
    // A forced call while that fetch runs gets the cached one and starts nothing.
    auto& forced = ask(*service, true);
    EXPECT_EQ(http.pendingCount(), 1u);
    answer(forecastBody(12));
    ASSERT_EQ(sixteenMinutes.size(), 2u);
    EXPECT_EQ(sixteenMinutes[1]->temperatureC, 12);
    // The forced call did not join the running fetch, so the new snapshot does not reach it.
    EXPECT_EQ(forced.size(), 1u);

    // A failed refresh hands back the old snapshot.
    auto& again = ask(*service, true);
    // The snapshot is fresh here, but force starts a fetch anyway. The first answer is the cached
    // snapshot, the second the same one again after the failure.
    reply({HttpError::networkConnectionLost, "lost", 0, std::nullopt, false});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]->temperatureC, 12);
}

TEST_F(WeatherServiceTest, ACallWithoutSnapshotDuringAFetchNeverHearsBack) {
    marker("touchbar_location", "31.2,121.4");
    auto service = make();
    auto& first = ask(*service, false);
    // No snapshot exists yet and a fetch is running, so there is nothing to hand over; the call is
    // neither queued nor given an empty answer, and force makes no difference.
    auto& second = ask(*service, true);
    answer(forecastBody(5));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(http.requestedURLs().size(), 1u);
}

TEST_F(WeatherServiceTest, AFailedIpLookupFallsBackToTheTimeZoneCityAndIsTriedAgain) {
    zone = "Asia/Tokyo";
    auto service = make();
    auto& answers = ask(*service, false);
    EXPECT_EQ(lastURL(), std::string(kIp) + "/");
    // "success": false voids the answer even though both coordinates are there. The forecast then
    // uses the coordinates listed for Asia/Tokyo.
    answer(R"({"success":false,"latitude":1,"longitude":2})");
    EXPECT_EQ(log.count("触控栏天气：IP 定位返回体解不出经纬度"), 1u);
    EXPECT_EQ(lastURL(), std::string(kForecast) + "/v1/forecast?latitude=35.6762&longitude=139.6503" + kQuery +
                             "&models=cma_grapes_global");
    answer(forecastBody(8));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->cityName, "东京");

    ask(*service, true);
    EXPECT_EQ(lastURL(), std::string(kIp) + "/");  // nothing was kept
    reply({HttpError::cannotFindHost, "no host", 0, std::nullopt, false});
    EXPECT_EQ(log.count("触控栏天气：IP 定位失败 no host"), 1u);
    zone = "Europe/Paris";
    // A zone without an entry of its own gets Beijing.
    EXPECT_EQ(WeatherService::timeZoneFallback(zone).name, "北京");
    EXPECT_EQ(WeatherService::timeZoneFallback("Asia/Hong_Kong").name, "中国香港");
}

TEST_F(WeatherServiceTest, TheIpCityIsNamedByAGeocodingResultWithinOneDegree) {
    auto service = make();
    auto& answers = ask(*service, false);
    answer(R"({"latitude":31.0,"longitude":121.0,"city":"New Shanghai"})");
    EXPECT_EQ(lastURL(), std::string(kGeo) + "/v1/search?name=New%20Shanghai&language=zh&count=5");
    // The first result is 1.5 degrees off in latitude and the second has a number for a name, so
    // both are passed over. The third is off by exactly 1.0 in both directions and is taken: the
    // limit is inclusive. The log line below still shows the coordinates of the IP answer, not
    // 32.0 and 120.0.
    answer(R"({"results":[{"name":"远处","latitude":32.5,"longitude":121.0},
                          {"name":7,"latitude":31.0,"longitude":121.0},
                          {"name":"上海","latitude":32.0,"longitude":120.0}]})");
    EXPECT_EQ(log.count("触控栏天气：IP 定位 → 上海 (31.0,121.0)"), 1u) << log.dump();
    answer(forecastBody(9));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->cityName, "上海");

    // The lookup is kept for the process: a forced fetch goes straight to the forecast.
    ask(*service, true);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lastURL().rfind(std::string(kForecast), 0), 0u) << lastURL();

    EXPECT_EQ(
        weather_readers::readGeocodedName(R"({"results":[{"name":"远","latitude":32.5,"longitude":121}]})", 31, 121),
        std::nullopt);
    // The number 0 counts as a failed lookup, while a text such as "yes" does not; a missing city
    // leaves the name empty.
    EXPECT_EQ(weather_readers::readIpLocation(R"({"success":0,"latitude":1,"longitude":2})"), std::nullopt);
    EXPECT_EQ(weather_readers::readIpLocation(R"({"success":"yes","latitude":1,"longitude":2})"),
              (weather_readers::Coordinates{1, 2, ""}));
}

TEST_F(WeatherServiceTest, AnEnglishNameStaysWhenGeocodingFindsNothingNearAndPeerTextsAreEscaped) {
    auto service = make();
    ask(*service, false);
    // The raw string keeps \n as a JSON escape, so the decoded city holds a real line break. The
    // log must show it as backslash and n to stay on one line. The only geocoding result is 1.5
    // degrees away, so the English name stays.
    answer(R"({"latitude":10,"longitude":20,"city":"Far\nTown"})");
    answer(R"({"results":[{"name":"远","latitude":11.5,"longitude":20}]})");
    EXPECT_EQ(log.count("触控栏天气：IP 定位 → Far\\nTown (10.0,20.0)"), 1u) << log.dump();
    // The C++ escape \x01 ends before the o, which is no hex digit, so the body holds one control
    // byte. The log spells it out as four visible characters.
    answer("<html>\x01oops</html>");
    EXPECT_EQ(log.count("触控栏天气：返回体解不出 current（模式=cma_grapes_global）<html>\\x01oops</html>"), 1u)
        << log.dump();
}

}  // namespace
