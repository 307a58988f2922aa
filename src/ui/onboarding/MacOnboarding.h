#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DetachedProcess.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/ToolPaths.h"

// The first-run decision: whether the onboarding window opens by itself at launch, which
// permissions it insists on, its force switches, the "seen" flag and the self-restart.
class MacOnboarding {
public:
    static constexpr const char* kSeenKey = "lm.mac.onboardingSeen";
    static constexpr const char* kForceKey = "lm.mac.onboardingForce";
    static constexpr const char* kForceEnvironment = "LM_ONBOARDING_FORCE";
    static constexpr const char* kForceArgument = "--force-onboarding";
    static constexpr const char* kShell = "/bin/sh";
    static constexpr const char* kSetsid = "/usr/bin/setsid";
    // The old process gets this long to end before the new one starts anyway.
    static constexpr double kOldProcessWait = 10.0;
    static constexpr double kTerminateDelay = 0.3;

    // Waits for the pid in $1 (kill -0, up to 10 s), then starts $3 detached through $2.
    static const char* restartScript();

    struct Environment {
        platform::Settings& settings;
        // The value of an environment variable, or nothing when it is not set.
        std::function<std::optional<std::string>(const std::string& name)> environmentValue;
        // The process's arguments, the program's own name first.
        std::vector<std::string> arguments;
        // The live checks of the two required permissions.
        std::function<bool()> screenCaptureGranted;
        std::function<bool()> accessibilityTrusted;

        // The restart: the shell child that reopens the app, then the app's orderly way out.
        platform::ProcessSpawner* spawner = nullptr;
        const platform::ToolPaths* tools = nullptr;
        std::string applicationPath;
        pid_t processID = 0;
        platform::Queue* mainQueue = nullptr;
        std::function<void()> terminate;
    };

    explicit MacOnboarding(Environment environment);

    // Screen recording and accessibility, both by their live checks; local network is shown
    // but not required.
    bool hardRequirementsMet() const;
    bool forceRequested() const;
    // The launch decision; may store the seen flag.
    bool shouldAutoPresent();
    void markSeen();
    // Starts the shell that reopens the app once this one has gone, then asks this one to end.
    void relaunch();

private:
    Environment environment_;
};
