#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/AppProcesses.h"
#include "helper/CommandAllowance.h"
#include "helper/HelperPaths.h"
#include "helper/HelperSettings.h"

namespace corvix {

class AppLauncher;
class HelperClock;
class HelperLog;
class PortProber;

// Everything the helper knows and does about the main app, on the caller's thread: its process,
// its heartbeat and control-port files, the port probe, killing it and starting it. Every wait
// sleeps through the clock.
class HealthChecks {
public:
    using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

    struct Collaborators {
        HelperClock& clock;
        HelperLog& log;
        AppProcesses& apps;
        AppLauncher& launcher;
        PortProber& prober;
        HelperPaths paths;
        HelperSettings settings;
        FileReader readFile;  // empty: the real file system
    };

    explicit HealthChecks(Collaborators collaborators);

    // The first live process of the app, or nothing.
    std::optional<AppProcess> runningApp();
    // Seconds since the app's last main-thread beat (never negative), or nothing.
    std::optional<double> mainThreadIdle();
    // The idle seconds when the app counts as hung, else nothing.
    std::optional<double> hungSeconds(const AppProcess& app);
    // Launched less than 12 s ago; false without a launch date.
    bool justLaunched(const AppProcess& app);
    // Nothing when there is no usable port file; else whether the port took a connection.
    std::optional<bool> probeServerPort();
    // Kills the app and waits up to 4 s for it to vanish.
    void forceQuit(const AppProcess& app);
    // Starts the app; true when a new process of it appeared within 20 s.
    bool launchApp();
    // The tablets linked to the app, from the file it keeps; none when the file cannot be read.
    CommandAllowance::Linked linkedTablets();

    // Looks at once, then after every `poll` seconds of sleep, until `done` holds or `limit`
    // seconds have passed on the monotonic clock; whether it held. The limit counts give or take
    // a microsecond of rounding, so that 20 polls of 0.2 s make 4 s.
    bool waitUntil(double limit, double poll, const std::function<bool()>& done);

    HelperClock& clock() { return c_.clock; }
    HelperLog& log() { return c_.log; }
    AppProcesses& apps() { return c_.apps; }
    const HelperSettings& settings() const { return c_.settings; }

    // The file texts, trimmed and parsed as the app writes them.
    static std::optional<double> parseHeartbeat(const std::string& text);
    static std::optional<uint16_t> parsePort(const std::string& text);

private:
    std::optional<std::string> read(const std::string& path) const;
    // Seconds since the launch, when the app has a launch date.
    std::optional<double> age(const AppProcess& app) const;

    Collaborators c_;
};

}  // namespace corvix
