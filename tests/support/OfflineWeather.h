#pragma once

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Files.h"

// A `Lumaro` started by a test must never reach a weather service outside: its strip asks for
// the weather as soon as a tablet links up. The three addresses in the settings of the home
// (HOME) are pointed at a loopback port nobody serves, unless the test set its own or left a
// damaged file there.
inline void pointWeatherAtLoopback() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    const std::string folder = std::string(home) + "/Library/Preferences";
    const std::string path = folder + "/com.lumaro.mac.json";
    std::filesystem::create_directories(folder);
    const auto text = platform::files::readFile(path);
    auto settings = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
    // A test that damaged the file on purpose gets it as it made it; no tablet links up there.
    if (text && !settings.is_object()) return;
    if (!settings.is_object()) settings = nlohmann::json::object();
    for (const char* key : {"lm.weather.ipLocationURL", "lm.weather.geocodingURL", "lm.weather.forecastURL"}) {
        if (!settings.contains(key)) settings[key] = "https://127.0.0.1:9";
    }
    platform::files::atomicWrite(path, settings.dump());
}
