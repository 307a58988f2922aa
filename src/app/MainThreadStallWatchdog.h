#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Executor.h"
#include "platform/ToolPaths.h"

// Watches the main thread from the utility queue: every 0.5 s a tick checks whether the main
// queue has answered the one outstanding ping. It keeps the heartbeat file that CorvixHelper
// reads, logs and samples a stall past 1.5 s, and past 20 s kills the process so that it is
// reopened, at most once every 180 s (counted across runs through "self-heal-at").
class MainThreadStallWatchdog : public std::enable_shared_from_this<MainThreadStallWatchdog> {
public:
    static constexpr double kTickInterval = 0.5;
    static constexpr double kStallReport = 1.5;
    static constexpr int kSelfHealAfter = 20;
    static constexpr double kSelfHealSpacing = 180;
    static constexpr double kSampleCleanupDelay = 8;
    static constexpr size_t kSamplesKept = 5;
    static constexpr const char* kSamplePrefix = "lumaro-mainstall-";
    static constexpr const char* kStackTool = "/usr/bin/eu-stack";
    static constexpr const char* kDebugger = "/usr/bin/gdb";
    static constexpr const char* kShell = "/bin/sh";
    static constexpr const char* kLauncher = "/usr/bin/setsid";

    struct Environment {
        const platform::Clock& clock;
        platform::Queue& utility;  // ticks and the sample clean-up
        platform::Queue& main;     // pings
        platform::ProcessSpawner& spawner;
        const platform::ToolPaths& tools;
        std::string home;
        pid_t pid;
        std::string appPath;  // reopened by the self-heal when no relauncher runs
        std::function<bool()> relauncherRunning;
        std::function<void()> killSelf;  // SIGKILL to this process
    };

    static std::shared_ptr<MainThreadStallWatchdog> make(Environment environment);

    // Once; a second call does nothing.
    void start();

    static std::string heartbeatFilePath(const std::string& home);
    static std::string selfHealStampPath(const std::string& home);
    // The 0700 folder of the stack samples.
    static std::string sampleFolder(const std::string& home);

    explicit MainThreadStallWatchdog(Environment environment);

private:
    void scheduleTick();
    void tickOnce();
    void pingArrived();
    void writeHeartbeatIfNeeded();
    void selfHeal(double stalledSeconds);
    void captureMainThreadSample();
    void cleanUpSamples();

    Environment env_;
    std::mutex lock_;
    bool started_ = false;
    std::optional<double> pendingSince_;  // uptime at which the outstanding ping was posted
    bool reported_ = false;
    double lastMainBeat_ = 0;
    double lastWrittenBeat_ = 0;
    double lastSelfHealAt_ = 0;
};
