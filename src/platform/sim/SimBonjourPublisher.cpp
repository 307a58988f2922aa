/*
 * Keeps a list of advertised services in memory, where each registration object stands for one
 * entry and removes it by id when destroyed. Matching by id lets the same service be published
 * twice and withdrawn separately. Registrations hold a plain reference to the publisher, so it
 * must outlive them.
 */
#include "platform/sim/SimBonjourPublisher.h"

#include <algorithm>

namespace platform {

class SimBonjourPublisher::Registration final : public BonjourRegistration {
public:
    Registration(SimBonjourPublisher& owner, uint64_t id) : owner_(owner), id_(id) {}
    ~Registration() override { owner_.withdraw(id_); }

private:
    SimBonjourPublisher& owner_;
    uint64_t id_;
};

std::unique_ptr<BonjourRegistration> SimBonjourPublisher::publish(const BonjourService& service, EventHandler onEvent) {
    std::lock_guard lock(mutex_);
    const uint64_t id = nextId_++;
    live_.push_back({id, service, std::move(onEvent)});
    return std::make_unique<Registration>(*this, id);
}

void SimBonjourPublisher::withdraw(uint64_t id) {
    std::lock_guard lock(mutex_);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [id](const Entry& e) { return e.id == id; }), live_.end());
}

std::vector<BonjourService> SimBonjourPublisher::live() const {
    std::lock_guard lock(mutex_);
    std::vector<BonjourService> out;
    for (const auto& e : live_) out.push_back(e.service);
    return out;
}

bool SimBonjourPublisher::emit(const BonjourEvent& event) {
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (live_.empty()) return false;
        // Copied so the call below runs without the lock; a handler may then publish or drop a
        // registration, both of which lock the mutex.
        handler = live_.back().handler;
    }
    if (handler) handler(event);
    return true;
}

}  // namespace platform
