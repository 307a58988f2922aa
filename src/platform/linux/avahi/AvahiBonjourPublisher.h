#pragma once

#include <memory>

#include "platform/Bonjour.h"

namespace platform {

// Publishes through the Avahi daemon on the system bus. The client is made on the first
// publish and keeps trying: a daemon that is not running yet is reported once as
// `unavailable` and the service goes up when it appears; a name already taken on the network
// is replaced by Avahi's alternative ("Name #2", ...) and reported as `renamed`. Events come
// from Avahi's own thread.
class AvahiBonjourPublisher final : public BonjourPublisher {
public:
    AvahiBonjourPublisher();
    ~AvahiBonjourPublisher() override;

    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service, EventHandler onEvent) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
