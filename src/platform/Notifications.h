#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Executor.h"
#include "platform/Subscription.h"

namespace platform {

struct Notification {
    std::string name;
    nlohmann::json userInfo;
};

// Notifications by name, delivered on the main queue to the observers registered when the
// delivery runs.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    explicit NotificationCenter(Queue& mainQueue);

    [[nodiscard]] Subscription addObserver(const std::string& name, Observer observer);
    // Always queued on the main queue, also when the caller is on it.
    void post(const std::string& name, nlohmann::json userInfo = {});
    // On the main queue the observers run now, before this returns; from any other queue the
    // delivery is queued on the main queue as by `post`.
    void postNow(const std::string& name, nlohmann::json userInfo = {});

private:
    struct State {
        std::mutex mutex;
        uint64_t nextId = 1;
        std::multimap<std::string, std::pair<uint64_t, std::shared_ptr<Observer>>> observers;
    };
    static void deliver(const std::shared_ptr<State>& state, const Notification& note);
    Queue& main_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
