#include "platform/Bonjour.h"

namespace platform {

namespace {

class NoRegistration final : public BonjourRegistration {};

// Stands in when the build has no Avahi: nothing is advertised and the owner hears why.
class NoBonjourPublisher final : public BonjourPublisher {
public:
    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                 EventHandler onEvent) override {
        if (onEvent) {
            onEvent({BonjourEvent::Kind::unavailable, service.name, "built without Avahi"});
        }
        return std::make_unique<NoRegistration>();
    }
};

}  // namespace

BonjourPublisher& systemBonjourPublisher() {
    static auto* publisher = new NoBonjourPublisher();
    return *publisher;
}

}  // namespace platform
