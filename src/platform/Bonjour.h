#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// One service to advertise. An empty name lets the system choose (its host name); an empty
// domain means the system's default registration domains. No TXT record is published.
struct BonjourService {
    std::string name;
    std::string type;
    std::string domain;
    uint16_t port = 0;
};

// What became of an advertisement, reported on the publisher's own thread.
struct BonjourEvent {
    enum class Kind {
        registered,   // published under `name`
        renamed,      // `name` was taken; re-published as `detail`
        unavailable,  // no mDNS daemon to talk to (`detail` says why); published once one appears
        failed,       // the daemon refused the service (`detail` says why)
    };
    Kind kind = Kind::registered;
    std::string name;
    std::string detail;
};

// A live advertisement; dropping it withdraws the service, and no event follows its end.
class BonjourRegistration {
public:
    virtual ~BonjourRegistration() = default;
};

class BonjourPublisher {
public:
    using EventHandler = std::function<void(const BonjourEvent&)>;
    virtual ~BonjourPublisher() = default;
    virtual std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                         EventHandler onEvent) = 0;
};

// The system's publisher: Avahi where the build has it, otherwise one that only reports
// `unavailable`.
BonjourPublisher& systemBonjourPublisher();

}  // namespace platform
