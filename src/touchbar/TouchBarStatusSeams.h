#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "touchbar/wire/TouchBarState.h"

// What the strip's controller asks of the status services: focus modes, Control Center and
// the weather. Each has an idle stand-in for a build without them.

class FocusModeServiceSeam {
public:
    virtual ~FocusModeServiceSeam() = default;
    // Nothing when no source can tell.
    virtual std::optional<bool> doNotDisturbActive() = 0;
    // Empty when no mode is known to be on.
    virtual std::string activeIdentifier() = 0;
    // The tablet's focus-mode list; blocks while it reads.
    virtual std::vector<std::string> modeListLines() = 0;
    virtual bool activate(const std::string& identifier) = 0;
    virtual bool deactivate() = 0;
};

class ControlCenterSeam {
public:
    virtual ~ControlCenterSeam() = default;
    virtual bool cycleAirDrop() = 0;
    // Open the menu visibly for the user to pick.
    virtual bool openFocusMenu() = 0;
    virtual bool openAirDropMenu() = 0;
};

// One weather reading, the fields the strip shows.
struct WeatherReading {
    uint8_t code = 0;
    double temperatureC = 0;
    double apparentC = 0;
    int64_t humidity = 0;
    double windKph = 0;
    bool isDay = true;
    std::string cityName;
    std::vector<WeatherDay> daily;

    bool operator==(const WeatherReading&) const = default;
};

class WeatherServiceSeam {
public:
    virtual ~WeatherServiceSeam() = default;
    // The completion runs on the main queue, possibly twice (the cached reading, then the
    // fresh one); nothing when there is no reading.
    virtual void current(bool force, std::function<void(std::optional<WeatherReading>)> completion) = 0;
};

// Idle stand-ins: nothing is on, nothing opens, and the weather has no answer.
class IdleFocusModeService final : public FocusModeServiceSeam {
public:
    std::optional<bool> doNotDisturbActive() override { return std::nullopt; }
    std::string activeIdentifier() override { return {}; }
    std::vector<std::string> modeListLines() override { return {}; }
    bool activate(const std::string&) override { return false; }
    bool deactivate() override { return false; }
};

class IdleControlCenter final : public ControlCenterSeam {
public:
    bool cycleAirDrop() override { return false; }
    bool openFocusMenu() override { return false; }
    bool openAirDropMenu() override { return false; }
};

// Has no reading to give: the completion never runs, so no snapshot waits on the weather.
class IdleWeatherService final : public WeatherServiceSeam {
public:
    void current(bool, std::function<void(std::optional<WeatherReading>)>) override {}
};
