#pragma once

#include <nlohmann/json.hpp>

namespace corvix {

class HealthChecks;
struct AppProcess;

// Turns the tablet's "status", "resume" and "restart" commands into health checks, kills and
// starts, and into the reply object. Blocks its caller while the app quits and starts.
class CommandHandler {
public:
    explicit CommandHandler(HealthChecks& checks) : checks_(checks) {}

    nlohmann::json handle(const nlohmann::json& request);

private:
    nlohmann::json status();
    nlohmann::json resume();
    nlohmann::json restart();
    // Starts the app and replies from what runs afterwards; `verb` names the failure.
    nlohmann::json startApp(const char* action, const char* verb);
    // A normal quit with up to 10 s to finish, then by force.
    void quitGracefully(const AppProcess& app);

    HealthChecks& checks_;
};

}  // namespace corvix
