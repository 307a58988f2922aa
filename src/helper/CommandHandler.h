#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "helper/CommandAllowance.h"

namespace corvix {

class HealthChecks;
struct AppProcess;

// Turns the tablet's "status", "resume" and "restart" commands into health checks, kills and
// starts, and into the reply object. Blocks its caller while the app quits and starts.
class CommandHandler {
public:
    explicit CommandHandler(HealthChecks& checks) : checks_(checks) {}

    // `caller` is the address the request came from (empty: unknown, never the linked tablet).
    nlohmann::json handle(const nlohmann::json& request, const std::string& caller = {});

private:
    nlohmann::json status();
    nlohmann::json resume(const std::string& caller);
    nlohmann::json restart(const std::string& caller);
    // Starts the app and replies from what runs afterwards; `verb` names the failure.
    nlohmann::json startApp(const char* action, const char* verb);
    // A normal quit with up to 10 s to finish, then by force.
    void quitGracefully(const AppProcess& app);
    // Nothing when the verdict lets the command act; else one log line and the reply the
    // command gives when it leaves a just launched app alone.
    std::optional<nlohmann::json> refused(CommandAllowance::Verdict verdict, const char* command,
                                          const char* runningAction, const std::string& caller);

    HealthChecks& checks_;
    CommandAllowance allowance_;
};

}  // namespace corvix
