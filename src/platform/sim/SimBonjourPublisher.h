#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Bonjour.h"

namespace platform {

// Records what is advertised; tests read the live services and can fire events at them.
class SimBonjourPublisher final : public BonjourPublisher {
public:
    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service, EventHandler onEvent) override;

    // Services currently advertised, oldest first.
    std::vector<BonjourService> live() const;
    // Fires an event at the newest live registration; false when there is none.
    bool emit(const BonjourEvent& event);

private:
    class Registration;
    struct Entry {
        uint64_t id;
        BonjourService service;
        EventHandler handler;
    };
    void withdraw(uint64_t id);

    mutable std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::vector<Entry> live_;
};

}  // namespace platform
