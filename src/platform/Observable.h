#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Subscription.h"

namespace platform {

// A published value that views observe. Subscribers are called on the setter's thread, after
// the value changed, and only when it really changed; services set their published values on
// the main queue.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Runs `reader` on the value in place, for a reader that needs a part of a large value; the
    // reader must not set or subscribe to this value.
    template <class Reader>
    auto read(Reader&& reader) const {
        std::lock_guard lock(state_->mutex);
        return reader(static_cast<const T&>(state_->value));
    }

    void set(T value) {
        std::vector<std::shared_ptr<Observer>> targets;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value == value) return;
            state_->value = value;
            for (auto& [id, o] : state_->observers) targets.push_back(o);
        }
        for (auto& o : targets) (*o)(value);
    }

    [[nodiscard]] Subscription subscribe(Observer observer) {
        std::lock_guard lock(state_->mutex);
        const uint64_t id = state_->nextId++;
        state_->observers.emplace(id, std::make_shared<Observer>(std::move(observer)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->observers.erase(id);
            }
        });
    }

private:
    struct State {
        mutable std::mutex mutex;
        T value;
        uint64_t nextId = 1;
        std::map<uint64_t, std::shared_ptr<Observer>> observers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform
