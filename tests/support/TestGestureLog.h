#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

// Points the diagnostic log at a test's home, clock and executor for the life of the object,
// so nothing lands in the user's log; `print` receives each line that would go to standard
// output (none are printed). Back to the process's own log afterwards.
class TestGestureLog {
public:
    TestGestureLog(const std::string& home, const platform::Clock& clock, platform::Executor& executor,
                   std::function<void(std::string_view)> print = {}, bool enabled = false) {
        LumaroGestureLog::Environment env;
        env.home = home;
        env.debugEnv = enabled;
        env.clock = &clock;
        env.executor = &executor;
        env.standardOutput = print ? std::move(print) : [](std::string_view) {};
        LumaroGestureLog::resetForTesting(std::move(env));
    }
    ~TestGestureLog() { LumaroGestureLog::resetToProcessDefaults(); }
    TestGestureLog(const TestGestureLog&) = delete;
    TestGestureLog& operator=(const TestGestureLog&) = delete;
};
