#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace corvix {

class HealthChecks;
struct AppProcess;

// Turns the tablet's "status", "resume" and "restart" commands into health checks, kills and
// starts, and into the reply object. Blocks its caller while the app quits and starts.
class CommandHandler {
public:
    // "resume" and "restart" kill or start the app at most this often, whoever asks: any
    // device on the network may send them.
    static constexpr double actInterval = 60.0;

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
    // Nothing when the command may act now (and then it counts as this minute's act); else
    // the reply to give, after one log line.
    std::optional<nlohmann::json> refusedWithinInterval(const char* command, const char* runningAction);

    HealthChecks& checks_;
    std::optional<double> lastActAt_;
};

}  // namespace corvix
