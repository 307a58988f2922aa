/*
 * Keeps observers by name in a mutex-guarded state and runs them on the main queue. Both ways of
 * posting end in one delivery routine, which copies the matching observers under the lock and
 * calls them without it, so an observer may subscribe, unsubscribe or post. Subscriptions and
 * queued deliveries hold the state weakly and do nothing once it is gone.
 */
#include "platform/Notifications.h"

#include <vector>

namespace platform {

NotificationCenter::NotificationCenter(Queue& mainQueue) : main_(mainQueue), state_(std::make_shared<State>()) {}

Subscription NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(state_->mutex);
    // Several observers may share a name, so removal needs the id to find its own entry.
    const uint64_t id = state_->nextId++;
    state_->observers.emplace(name, std::make_pair(id, std::make_shared<Observer>(std::move(observer))));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, name, id] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        auto [b, e] = state->observers.equal_range(name);
        for (auto it = b; it != e; ++it) {
            if (it->second.first == id) {
                state->observers.erase(it);
                break;
            }
        }
    });
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
    std::weak_ptr<State> weak = state_;
    main_.async([weak, note = Notification{name, std::move(userInfo)}] {
        if (auto state = weak.lock()) deliver(state, note);
    });
}

void NotificationCenter::postNow(const std::string& name, nlohmann::json userInfo) {
    if (!main_.isCurrent()) {
        post(name, std::move(userInfo));
        return;
    }
    deliver(state_, Notification{name, std::move(userInfo)});
}

void NotificationCenter::deliver(const std::shared_ptr<State>& state, const Notification& note) {
    // The shared pointers keep each function alive while it runs, even if it ends its own
    // subscription.
    std::vector<std::pair<uint64_t, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard lock(state->mutex);
        auto [b, e] = state->observers.equal_range(note.name);
        for (auto it = b; it != e; ++it) targets.push_back(it->second);
    }
    for (auto& [id, observer] : targets) {
        // Skip observers removed by an earlier observer of this same delivery.
        bool live = false;
        {
            // If observer 1 removes observer 2, the search for 2 fails here and its call is
            // skipped.
            std::lock_guard lock(state->mutex);
            auto [b, e] = state->observers.equal_range(note.name);
            for (auto it = b; it != e; ++it) live = live || it->second.first == id;
        }
        if (live) (*observer)(note);
    }
}

}  // namespace platform
