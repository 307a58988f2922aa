#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ChildProcess.h"

// Makes sure CorvixHelper runs as a per-user service: writes its definition when it is missing
// or different, registers it when it is not, and starts or restarts it unless it already runs
// with an unchanged definition. Two service managers: launchd (a launch agent driven through
// launchctl) and, on Linux, a systemd user unit driven through "systemctl --user"; a session
// without a systemd user manager gets an XDG autostart entry instead, beside the app's login
// entry, which starts the helper at the next login. Every tool run is killed after 5 s. Runs
// off the main thread; keeps no state between calls.
class MacHelperInstaller {
public:
    static constexpr const char* label = "com.lumaro.helper";
    static constexpr const char* kLaunchctl = "/bin/launchctl";
    static constexpr const char* kSystemctl = "/usr/bin/systemctl";
    static constexpr const char* kUnitName = "com.lumaro.helper.service";
    static constexpr double kToolTimeout = 5.0;

    enum class Manager { launchd, systemd };

    struct Environment {
        platform::ProcessRunner& processes;
        std::string home;
        std::string helperPath;  // the CorvixHelper shipped beside the app
        uid_t uid;
        Manager manager;
        // "$XDG_CONFIG_HOME/autostart"; empty: ".config/autostart" in the home folder.
        std::string autostartFolder;
    };

    struct RunResult {
        int status = -1;
        std::string output;
    };

    explicit MacHelperInstaller(Environment environment);

    void ensureInstalled();
    // Registered with the service manager (and, for systemd, enabled).
    bool isRunning();
    void uninstall();

    // Where the definition lives: "Library/LaunchAgents/com.lumaro.helper.plist" or
    // ".config/systemd/user/com.lumaro.helper.service" in the home folder.
    std::string definitionPath() const;
    std::string definition() const;
    static std::string plistContents(const std::string& helperPath, const std::string& home);
    static std::string unitContents(const std::string& helperPath, const std::string& home);
    // The XDG autostart entry that starts the helper at login where no user manager runs.
    static std::string autostartContents(const std::string& helperPath);
    static constexpr const char* kAutostartName = "com.lumaro.helper.desktop";
    std::string autostartPath() const;

private:
    struct Status {
        RunResult result;
        bool registered = false;
        bool running = false;
    };

    RunResult run(const std::vector<std::string>& arguments);
    RunResult tool(std::vector<std::string> arguments);
    bool managerReachable();
    bool writeDefinitionIfNeeded();
    void installAutostart();
    void removeAutostart();
    Status print();
    RunResult bootstrap();
    RunResult kickstart();
    RunResult bootout();
    std::string domain() const;
    std::string target() const;

    Environment env_;
};
