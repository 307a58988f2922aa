#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/LogThrottle.h"
#include "platform/SystemPreferences.h"
#include "platform/ToolPaths.h"
#include "touchbar/wire/TouchBarState.h"

// The strip's readings of the system: the Wi-Fi radio switch (NetworkManager), the Bluetooth
// radio (rfkill), AirDrop and Universal Control (preferences), plus opening the Wi-Fi and
// Bluetooth settings panes and the tool runner the probes and the media service share.
class TouchBarProbes {
public:
    struct Environment {
        const platform::Clock& clock;
        platform::ProcessRunner& processes;
        const platform::ToolPaths& tools;
        platform::SystemPreferences& preferences;
        platform::ApplicationLauncher& launcher;
        // Whether a tool's file may be started; empty: the file system is asked.
        std::function<bool(const std::string& path)> isExecutable;
    };

    struct Readings {
        std::optional<bool> wifi;
        std::optional<bool> bluetooth;
        std::optional<AirDropMode> airDrop;
        bool operator==(const Readings&) const = default;
    };

    static constexpr double kCacheSeconds = 10;
    static constexpr double kAirDropMissInterval = 600;
    // A tool that hangs would hold up every snapshot behind it.
    static constexpr double kToolTimeout = 5;
    static constexpr const char* kNmcli = "/usr/bin/nmcli";
    static constexpr const char* kRfkill = "/usr/sbin/rfkill";
    static constexpr const char* kSettingsTool = "/usr/bin/gnome-control-center";
    static constexpr const char* kWiFiPane = "com.apple.wifi-settings-extension";
    static constexpr const char* kBluetoothPane = "com.apple.BluetoothSettings";

    explicit TouchBarProbes(Environment environment) : env_(std::move(environment)) {}

    // Cached for 10 s on the monotonic clock; probes outside the lock.
    Readings slowState();
    std::optional<bool> readWiFiPower();
    std::optional<bool> readBluetoothPower();
    // Nothing when the preference names no mode; the previous reading when it is missing.
    std::optional<AirDropMode> readAirDrop(std::optional<AirDropMode> previous);
    void noteAirDropMiss(const std::string& reason);
    UniversalControlState universalControl();
    void openSettingsPane(const std::string& paneID, const std::string& label);

    // The tool's standard output on exit status 0 as UTF-8; nothing when it is not executable,
    // cannot start, fails, or runs past the time-out.
    std::optional<std::string> shellText(const std::string& tool, const std::vector<std::string>& arguments);

    // The parsers, for the tests' tables.
    static std::optional<bool> parseRadioWifi(const std::string& text);
    static std::optional<bool> parseRfkillBluetooth(const std::string& text);
    static std::optional<AirDropMode> parseDiscoverableMode(const platform::PreferenceValue& value);
    static UniversalControlState parseUniversalControl(const std::optional<platform::PreferenceValue>& value);

private:
    struct Snapshot {
        double at = 0;
        Readings readings;
    };

    Environment env_;
    std::mutex slowLock_;
    std::optional<Snapshot> slowSnapshot_;
    platform::LogThrottle airDropMissLog_{kAirDropMissInterval, platform::LogThrottle::Gap::atLeast,
                                          platform::LogThrottle::kNever};  // under slowLock_
    std::mutex logLock_;
    std::optional<UniversalControlState> lastLogged_;
};
