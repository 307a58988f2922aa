#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/DetachedProcess.h"
#include "platform/ToolPaths.h"

// The crash relauncher: a shell child that waits for the app's process to disappear and, when
// no orderly exit stopped it first, reopens the app, at most 3 times within 120 s (counted in
// "watchdog_history" across runs). Every orderly exit stops or kills it beforehand.
class CrashWatchdog {
public:
    static constexpr const char* marker = "lumaro-crash-watchdog";
    static constexpr const char* kHistoryName = "watchdog_history";
    // The launcher that reopens the app in a session of its own ("setsid -f <app>").
    static constexpr const char* kLauncher = "/usr/bin/setsid";
    static constexpr const char* kShell = "/bin/sh";

    struct Environment {
        platform::ProcessSpawner& spawner;
        const platform::ToolPaths& tools;
        pid_t pid;            // the process to watch: this one
        std::string appPath;  // what the launcher reopens
        std::string logPath;  // the diagnostic log: the child's errors and its two lines
        std::string historyPath;
    };

    explicit CrashWatchdog(Environment environment) : env_(std::move(environment)) {}

    static CrashWatchdog& shared();
    static void configureShared(std::shared_ptr<CrashWatchdog> watchdog);

    // The script, marker comment first. Every value reaches it as a positional argument:
    // $1 the pid, $2 the app, $3 the log, $4 the history, $5 the launcher.
    static std::string script();

    void start();
    void stop();
    bool isRunning();

private:
    Environment env_;
    std::mutex lock_;
    std::shared_ptr<platform::SpawnedProcess> process_;
};
