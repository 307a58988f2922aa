// The strip's status services end to end: a paired tablet on a loopback socket, the real hub and
// controller, the weather through libcurl from a loopback HTTPS server, the focus files in a
// temporary home and a simulated Control Center.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/LoopbackHubBench.h"
#include "platform/HttpClient.h"
#include "platform/sim/SimControlCenter.h"
#include "support/TabletIdentity.h"
#include "support/TempHome.h"
#include "support/TestHttpsServer.h"
#include "touchbar/TouchBarController.h"
#include "touchbar/status/TouchBarStatusBridges.h"

namespace {

using Kind = LumaroMessage::Kind;

// std::to_string writes six decimals, so 18.5 is sent as 18.500000 and parses back to exactly
// 18.5. The tests can therefore compare temperatures with ==.
std::string forecast(double temperature) {
    return R"({"current":{"temperature_2m":)" + std::to_string(temperature) +
           R"(,"apparent_temperature":17,"relative_humidity_2m":70,"wind_speed_10m":11.5,"weather_code":61,"is_day":1},
             "daily":{"weather_code":[61,3],"temperature_2m_max":[20,22],"temperature_2m_min":[14,15]}})";
}

class StatusLoopbackTest : public ::testing::Test, protected LoopbackHubBench {
protected:
    void SetUp() override {
        // The three services share one server and are told apart by path alone: "/", "/v1/search"
        // and "/v1/forecast".
        for (const char* key :
             {WeatherService::kIpLocationURLKey, WeatherService::kGeocodingURLKey, WeatherService::kForecastURLKey}) {
            settings.setString(key, server.url(""));
        }
        // The location answer says "Shanghai" and the search answer 上海, so the name in the
        // snapshot shows that the second lookup took place.
        server.serve("/", {200, R"({"success":true,"latitude":31.2,"longitude":121.4,"city":"Shanghai"})", {}});
        server.serve("/v1/search", {200, R"({"results":[{"name":"上海","latitude":31.23,"longitude":121.47}]})", {}});
        server.serve("/v1/forecast", {200, forecast(18.5), {}});

        const std::string folder = home / "Library/DoNotDisturb/DB";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/ModeConfigurations.json") << R"({"data":[{"modeConfigurations":{
            "w": {"mode": {"modeIdentifier": "com.apple.focus.work", "semanticType": 4}},
            "m": {"mode": {"modeIdentifier": "com.example.mine", "name": "我的", "semanticType": -1}},
            "d": {"mode": {"modeIdentifier": "com.apple.donotdisturb.mode.default", "semanticType": 0}}
        }}]})";
        // Recognised but empty, so the first snapshot has a definite "nothing active". The file is
        // not rewritten afterwards.
        std::ofstream(folder + "/Assertions.json") << R"({"data":[{"storeAssertionRecords":[]}]})";

        auto services = fakes.services();
        // The controller must be in the services before the hub is built from them.
        services.touchBar = controller;
        buildHub(services, home.path());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the test never runs
        // against a hub that did not start.
        ASSERT_TRUE(startHub());
    }
    // The members below are destroyed before the bench base class. Stopping the hub here ends its
    // work while the controller, the weather and the focus service still exist.
    void TearDown() override { stopHub(); }

    // The status items here get twenty seconds to arrive, not the bench's five.
    std::optional<LumaroMessage> next(TabletTestPeer& peer, Kind kind,
                                      const std::function<bool(const LumaroMessage&)>& wanted = {}) {
        return LoopbackHubBench::next(peer, kind, wanted, 20.0);
    }
    // The query string varies, so only the start of the target is compared; rfind with position 0
    // matches nowhere else. Each comparison adds 0 or 1.
    size_t forecastRequests() const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.target.rfind("/v1/forecast", 0) == 0;
        return n;
    }

    // The order of the members is an order of construction: the HTTP client needs the server's
    // certificate file, the weather needs the client and the settings, and the controller at the
    // end needs the weather and the focus service.
    TempHome home;
    testing_support::TestHttpsServer server;
    platform::MemorySettings settings;
    platform::CurlHttpClient http{server.certificateFile()};
    std::shared_ptr<WeatherService> weather =
        WeatherService::make({clock, executor, http, settings, [this] { return home.path() + "/"; },
                              [] { return std::string("Asia/Shanghai"); }});

    // Control Center keeps a clock of its own: its waits move only the model.
    platform::TestClock panelClock;
    platform::SimWindowTable table;
    platform::SimControlCenter panel{table, panelClock, {}};
    // Waiting is done by advancing the simulated panel instead of sleeping, so a press sequence
    // takes no real time.
    ControlCenterAX controlCenter{
        {table, table, panel, [] { return true; }, panelClock, [this](double s) { panel.advance(s); }}};
    // Reads the same folder that SetUp fills and uses the simulated Control Center as its panel.
    FocusModeService focus{{clock, controlCenter, [this] { return home / "Library/DoNotDisturb/DB"; }}};

    // The controller is made before SetUp builds the hub, hence the null check in the sender. The
    // ControlCenterBridge gets a separate, unavailable ControlCenterAX, so the simulated panel is
    // reached through the focus service only.
    std::shared_ptr<TouchBarController> controller =
        TouchBarController::make({clock,
                                  executor,
                                  [this](const LumaroMessage& message) {
                                      if (hub) hub->sendToPeer(message);
                                  },
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  std::make_shared<FocusModeBridge>(focus),
                                  std::make_shared<ControlCenterBridge>(
                                      ControlCenterAX::unavailable(platform::RealClock::shared(), [] { return true; })),
                                  std::make_shared<WeatherBridge>(*weather),
                                  {},
                                  {}});
    TabletIdentity tablet;
};

TEST_F(StatusLoopbackTest, TheSnapshotCarriesTheWeatherAndTheFocusModesAndTheTabletSwitchesThem) {
    auto peer = pairedTablet(tablet);
    ASSERT_TRUE(peer);
    // Waits for a state that already carries weather, since the weather arrives through several
    // requests and a state may be sent before they finish.
    auto state =
        next(*peer, Kind::touchBarState, [](const LumaroMessage& m) { return m.as<TouchBarState>()->weatherValid; });
    ASSERT_TRUE(state);
    {
        const auto& s = *state->as<TouchBarState>();
        EXPECT_EQ(s.cityName, "上海");
        EXPECT_EQ(s.temperatureC, 18.5);
        EXPECT_EQ(s.apparentC, 17);
        EXPECT_EQ(s.humidity, 70);
        EXPECT_EQ(s.windKph, 11.5);
        EXPECT_TRUE(s.weatherIsDay);
        // Each day is put together from three parallel arrays, as code, maximum and minimum: index
        // 0 gives 61, 20, 14.
        EXPECT_EQ(s.forecast, (std::vector<WeatherDay>{{61, 20, 14}, {3, 22, 15}}));
        EXPECT_FALSE(s.dndOn);
        EXPECT_EQ(s.activeFocusMode, "");
    }

    // Asked again while the reading is fresh, the weather is fetched anew.
    const size_t before = forecastRequests();
    // The new temperature marks the second answer: a state with 21.5 cannot come from the earlier
    // reading of 18.5.
    server.serve("/v1/forecast", {200, forecast(21.5), {}});
    ASSERT_TRUE(peer->send(LumaroMessage::touchBarCommand(TouchBarCommand(TouchBarCommand::RequestWeather{}))));
    state = next(*peer, Kind::touchBarState,
                 [](const LumaroMessage& m) { return m.as<TouchBarState>()->temperatureC == 21.5; });
    ASSERT_TRUE(state);
    // Exactly one more request: the command bypasses the fresh reading but does not fetch twice.
    EXPECT_EQ(forecastRequests(), before + 1);

    ASSERT_TRUE(peer->send(LumaroMessage::requestList(ListKind::focusModes)));
    const auto list = next(*peer, Kind::listPayload);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->as<ListPayload>()->kind, ListKind::focusModes);
    // The tablet gets the same lines that the focus service builds, one for each of the three
    // configured modes.
    EXPECT_EQ(list->as<ListPayload>()->items, focus.modeListLines());
    EXPECT_EQ(list->as<ListPayload>()->items.size(), 3u);

    ASSERT_TRUE(peer->send(
        LumaroMessage::touchBarCommand(TouchBarCommand(TouchBarCommand::SetFocusMode{"com.apple.focus.work"}))));
    // Waits for the press itself before looking at any state. The simulated row is named by a
    // prefix followed by the mode's identifier.
    ASSERT_TRUE(
        executor.runUntil([&] { return panel.presses("focus-mode-activity-com.apple.focus.work") == 1; }, 10.0));
    executor.advance(0.8);
    // Assertions.json still lists nothing, so Work in the snapshot must come from the panel and
    // not from the files.
    state = next(*peer, Kind::touchBarState, [](const LumaroMessage& m) {
        return m.as<TouchBarState>()->activeFocusMode == "com.apple.focus.work";
    });
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->as<TouchBarState>()->dndOn);
    // The switch must also leave Control Center closed again.
    EXPECT_FALSE(panel.panelOpen());
}

}  // namespace
