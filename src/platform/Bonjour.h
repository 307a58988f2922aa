#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One service to advertise. An empty name lets the system choose (its host name); an empty
// domain means the system's default registration domains. No TXT record is published.
struct BonjourService {
    std::string name;
    std::string type;
    std::string domain;
    uint16_t port = 0;
    // Announced over IPv4 alone, so a browser resolves the service to IPv4 addresses.
    bool ipv4Only = false;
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
    virtual std::unique_ptr<BonjourRegistration> publish(const BonjourService& service, EventHandler onEvent) = 0;
};

// The system's publisher: Avahi where the build has it, otherwise one that only reports
// `unavailable`.
BonjourPublisher& systemBonjourPublisher();

// What a browse for a service type reports, on the browser's own thread.
struct BonjourBrowseEvent {
    enum class Kind {
        results,      // the set of services found changed; `count` is its size now
        denied,       // the system refused this app the local network
        failed,       // the browse failed for another reason (`detail` says why)
        unavailable,  // the system's discovery service (the Avahi daemon) is not running
        cancelled,    // the browse ended without an answer
    };
    Kind kind = Kind::results;
    size_t count = 0;
    std::string detail;
};

// A running browse; dropping it ends the browse, and no event follows its end.
class BonjourBrowse {
public:
    virtual ~BonjourBrowse() = default;
};

class BonjourBrowser {
public:
    using EventHandler = std::function<void(const BonjourBrowseEvent&)>;
    virtual ~BonjourBrowser() = default;
    // Browses `type` ("_lumaro._tcp") in the default domains.
    virtual std::unique_ptr<BonjourBrowse> browse(const std::string& type, EventHandler onEvent) = 0;
};

// The system's browser: Avahi where the build has it, otherwise one that reports `failed`.
BonjourBrowser& systemBonjourBrowser();

// Tests: hands each browse's handler to the test, which plays the system's answers.
class SimBonjourBrowser final : public BonjourBrowser {
public:
    struct Started {
        std::string type;
        EventHandler onEvent;
        std::shared_ptr<bool> live;  // false once the browse was dropped
    };
    std::unique_ptr<BonjourBrowse> browse(const std::string& type, EventHandler onEvent) override {
        struct Browse final : BonjourBrowse {
            std::shared_ptr<bool> live;
            ~Browse() override { *live = false; }
        };
        auto b = std::make_unique<Browse>();
        b->live = std::make_shared<bool>(true);
        started.push_back({type, std::move(onEvent), b->live});
        return b;
    }
    std::vector<Started> started;
};

}  // namespace platform
