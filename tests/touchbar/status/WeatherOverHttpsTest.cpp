/*
 * Runs the weather service with the real libcurl client against a loopback HTTPS server, so that
 * TLS, certificate checks and request targets are covered as well as parsing. A fixture points the
 * three service addresses at that server, and a helper turns the asynchronous answer into a return
 * value. Each test serves its replies first and then builds a client with the certificate file it
 * wants to try.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/HttpClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/TestHttpsServer.h"
#include "touchbar/status/WeatherService.h"

namespace {

// The service through libcurl against a loopback HTTPS server made for the test.
class WeatherOverHttpsTest : public ::testing::Test {
protected:
    WeatherOverHttpsTest() {
        for (const char* key :
             {WeatherService::kIpLocationURLKey, WeatherService::kGeocodingURLKey, WeatherService::kForecastURLKey}) {
            settings.setString(key, server.url(""));
        }
    }

    // Makes a new service for each call and runs the executor until the callback has come.
    std::optional<WeatherService::Snapshot> fetch(platform::HttpClient& http) {
        auto service =
            WeatherService::make({clock, executor, http, settings, [this] { return log.home().path() + "/"; },
                                  [] { return std::string("Asia/Shanghai"); }});
        // Two layers: the outer one says whether the callback ran, the inner one whether it
        // brought a snapshot. A failed fetch is thus told apart from one still pending.
        std::optional<std::optional<WeatherService::Snapshot>> answer;
        service->current(false, [&](std::optional<WeatherService::Snapshot> s) { answer = std::move(s); });
        EXPECT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 30));
        // A timeout has already failed the expectation above. It is returned as no snapshot, so
        // the caller does not read an empty optional.
        return answer.value_or(std::nullopt);
    }

    LogCapture log;
    platform::TestClock clock;
    // Built on `clock`, which must therefore be declared before it.
    platform::VirtualExecutor executor{clock};
    platform::MemorySettings settings;
    testing_support::TestHttpsServer server;
};

TEST_F(WeatherOverHttpsTest, FetchesLocationNameAndForecast) {
    server.serve("/", {200, R"({"success":true,"latitude":31.2,"longitude":121.4,"city":"Shanghai"})", {}});
    server.serve("/v1/search", {200, R"({"results":[{"name":"上海","latitude":31.23,"longitude":121.47}]})", {}});
    server.serve("/v1/forecast",
                 {200,
                  R"({"current":{"temperature_2m":18.4,"apparent_temperature":17,"relative_humidity_2m":70,
                                      "wind_speed_10m":11.5,"weather_code":61,"is_day":0},
                                      "daily":{"weather_code":[61,3],"temperature_2m_max":[20,22],"temperature_2m_min":[14,15]}})",
                  {}});
    platform::CurlHttpClient http(server.certificateFile());
    const auto snapshot = fetch(http);
    ASSERT_TRUE(snapshot) << log.dump();
    EXPECT_EQ(snapshot->cityName, "上海");
    EXPECT_EQ(snapshot->temperatureC, 18.4);
    EXPECT_EQ(snapshot->humidity, 70);
    EXPECT_FALSE(snapshot->isDay);
    EXPECT_EQ(snapshot->daily, (std::vector<WeatherDay>{{61, 20, 14}, {3, 22, 15}}));
    const auto requests = server.requests();
    // One request per step and no repeats, in the order location, city name, forecast.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/");
    // The city in the location answer becomes the search term, and the search supplies the Chinese
    // name.
    EXPECT_EQ(requests[1].target, "/v1/search?name=Shanghai&language=zh&count=5");
    // The forecast uses the coordinates of the location answer, 31.2 and 121.4, not the slightly
    // different 31.23 and 121.47 of the search result.
    EXPECT_EQ(requests[2].target.rfind("/v1/forecast?latitude=31.2&longitude=121.4&current=", 0), 0u);
}

TEST_F(WeatherOverHttpsTest, AnUntrustedServerGivesNothingAndTheZoneCityIsUsed) {
    server.serve("/", {200, R"({"latitude":1,"longitude":2})", {}});
    // No CA file: the system's trust store, which knows nothing of the test's certificate.
    platform::CurlHttpClient http(log.home().path() + "/no-such-ca.pem");
    // Each connection fails at the certificate check, so the reply served above never reaches the
    // service.
    EXPECT_EQ(fetch(http), std::nullopt);
    // The failed location lookup does not end the run: the service goes on with the city of the
    // time zone, and that request fails too, which gives the second line.
    EXPECT_EQ(log.countStartingWith("触控栏天气：IP 定位失败 "), 1u) << log.dump();
    EXPECT_EQ(log.countStartingWith("触控栏天气：请求失败 "), 1u);
    EXPECT_EQ(log.countContaining("重试"), 0u);  // a transport failure is not retried
}

TEST_F(WeatherOverHttpsTest, TheCAFileComesFromItsSetting) {
    // Without the setting there is no value, as opposed to an empty path.
    EXPECT_EQ(platform::CurlHttpClient::caFileSetting(settings), std::nullopt);
    settings.setString(platform::CurlHttpClient::kCAFileSettingKey, server.certificateFile());
    EXPECT_EQ(platform::CurlHttpClient::caFileSetting(settings), server.certificateFile());
    // Bare minimum replies: no city in the location and no daily part in the forecast, yet a
    // snapshot must still come out.
    server.serve("/", {200, R"({"latitude":1,"longitude":2})", {}});
    server.serve("/v1/forecast", {200, R"({"current":{"temperature_2m":1,"weather_code":0}})", {}});
    platform::CurlHttpClient http(platform::CurlHttpClient::caFileSetting(settings));
    // Success depends on the certificate file taken from the setting, because the system's trust
    // store does not know this server.
    EXPECT_TRUE(fetch(http)) << log.dump();
}

}  // namespace
