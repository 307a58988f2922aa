#pragma once

#include <memory>

#include "touchbar/TouchBarStatusSeams.h"
#include "touchbar/status/ControlCenterAX.h"
#include "touchbar/status/FocusModeService.h"
#include "touchbar/status/WeatherService.h"

// The strip's controller meets the status services through its seams; these pass each call on
// to the shared service of the app.

class FocusModeBridge final : public FocusModeServiceSeam {
public:
    explicit FocusModeBridge(FocusModeService& service) : service_(service) {}
    std::optional<bool> doNotDisturbActive() override { return service_.doNotDisturbActive(); }
    std::string activeIdentifier() override { return service_.activeIdentifier(); }
    std::vector<std::string> modeListLines() override { return service_.modeListLines(); }
    bool activate(const std::string& identifier) override { return service_.activate(identifier); }
    bool deactivate() override { return service_.deactivate(); }

private:
    FocusModeService& service_;
};

// Looks the Control Center automation up at each call: the app may install it after the strip.
class ControlCenterBridge final : public ControlCenterSeam {
public:
    bool cycleAirDrop() override { return ControlCenterAX::shared()->cycleAirDrop(); }
    bool openFocusMenu() override { return ControlCenterAX::shared()->openFocusMenu(); }
    bool openAirDropMenu() override { return ControlCenterAX::shared()->openAirDropMenu(); }
};

class WeatherBridge final : public WeatherServiceSeam {
public:
    explicit WeatherBridge(WeatherService& service) : service_(service) {}
    void current(bool force, std::function<void(std::optional<WeatherReading>)> completion) override {
        service_.current(force, [completion = std::move(completion)](std::optional<WeatherService::Snapshot> snapshot) {
            if (!snapshot) return completion(std::nullopt);
            completion(reading(*snapshot));
        });
    }

    static WeatherReading reading(const WeatherService::Snapshot& s) {
        return {s.code, s.temperatureC, s.apparentC, s.humidity, s.windKph, s.isDay, s.cityName, s.daily};
    }

private:
    WeatherService& service_;
};
