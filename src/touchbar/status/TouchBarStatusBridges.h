/*
 * Thin adapters that keep no state beyond the service they wrap and forward calls on the caller's
 * thread. The focus and weather bridges either borrow a service, which must then outlive them, or
 * share ownership of one; the control centre bridge only shares. Weather answers are also
 * converted, from the service's snapshot to the strip's reading.
 */
#pragma once

#include <memory>

#include "touchbar/TouchBarStatusSeams.h"
#include "touchbar/status/ControlCenterAX.h"
#include "touchbar/status/FocusModeService.h"
#include "touchbar/status/WeatherService.h"

// The strip's controller meets the status services through its seams; these pass each call on
// to the service the app made, which a bridge may own.

class FocusModeBridge final : public FocusModeServiceSeam {
public:
    explicit FocusModeBridge(FocusModeService& service) : service_(service) {}
    explicit FocusModeBridge(std::shared_ptr<FocusModeService> owned) : owned_(std::move(owned)), service_(*owned_) {}
    std::optional<bool> doNotDisturbActive() override { return service_.doNotDisturbActive(); }
    std::string activeIdentifier() override { return service_.activeIdentifier(); }
    std::vector<std::string> modeListLines() override { return service_.modeListLines(); }
    bool activate(const std::string& identifier) override { return service_.activate(identifier); }
    bool deactivate() override { return service_.deactivate(); }

private:
    // Must stay declared before service_: members are initialised in declaration order, and the
    // owning constructor binds service_ by dereferencing this pointer, which must not be null.
    // Empty when the service is borrowed.
    std::shared_ptr<FocusModeService> owned_;
    FocusModeService& service_;
};

class ControlCenterBridge final : public ControlCenterSeam {
public:
    explicit ControlCenterBridge(std::shared_ptr<ControlCenterAX> controlCenter)
        : controlCenter_(std::move(controlCenter)) {}
    bool cycleAirDrop() override { return controlCenter_->cycleAirDrop(); }
    bool openFocusMenu() override { return controlCenter_->openFocusMenu(); }
    bool openAirDropMenu() override { return controlCenter_->openAirDropMenu(); }

private:
    std::shared_ptr<ControlCenterAX> controlCenter_;
};

class WeatherBridge final : public WeatherServiceSeam {
public:
    explicit WeatherBridge(WeatherService& service) : service_(service) {}
    explicit WeatherBridge(std::shared_ptr<WeatherService> owned) : owned_(std::move(owned)), service_(*owned_) {}
    void current(bool force, std::function<void(std::optional<WeatherReading>)> completion) override {
        // The service can answer one call twice, from its cache and again after a fetch, so
        // completion is kept for repeated use.
        service_.current(force, [completion = std::move(completion)](std::optional<WeatherService::Snapshot> snapshot) {
            if (!snapshot) return completion(std::nullopt);
            completion(reading(*snapshot));
        });
    }

    // Filled by position, so the order must follow WeatherReading's fields. The snapshot's
    // coordinates and fetch time are dropped.
    static WeatherReading reading(const WeatherService::Snapshot& s) {
        return {s.code, s.temperatureC, s.apparentC, s.humidity, s.windKph, s.isDay, s.cityName, s.daily};
    }

private:
    std::shared_ptr<WeatherService> owned_;
    WeatherService& service_;
};
