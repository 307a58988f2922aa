/*
 * Guards the order in which shared instances are configured, made and first taken, with one
 * process-wide flag and log lines that can end the process.
 */
#include "core/log/SharedInstanceOrder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace shared_instance {

namespace {

std::atomic<bool> rootOwnsInstances{false};

[[noreturn]] void stop(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
}

}  // namespace

void configuredTooLate(std::string_view service) {
    std::string line = "[启动] ";
    line.append(service).append(" 在首次取用之后才配置：配置不生效，沿用已取用的实例");
    LumaroGestureLog::write(line, true);
#ifndef NDEBUG
    stop(line);
#endif
}

void rootMakesInstances() { rootOwnsInstances.store(true); }

bool rootMakesTheInstances() { return rootOwnsInstances.load(); }

void takenBeforeMade(std::string_view service) {
    std::string line = "[启动] ";
    line.append(service).append(" 在应用做出它之前就被取用：没有可用的实例 ⇒ 退出");
    // The log write has to come before stop, because abort runs no destructors or exit handlers.
    LumaroGestureLog::write(line, true);
    stop(line);
}

void madeByDefault(std::string_view service) {
    // With the flag unset this returns and the caller goes on to its own default; with it set,
    // control does not come back.
    if (rootMakesTheInstances()) takenBeforeMade(service);
}

}  // namespace shared_instance
