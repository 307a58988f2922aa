/*
 * Supplies the Bonjour publisher and browser for builds without Avahi, which answer each request
 * with one event and an inert handle.
 */
#include "platform/Bonjour.h"

namespace platform {

namespace {

// Holds nothing, so destroying it withdraws nothing; callers still get a non-null handle.
class NoRegistration final : public BonjourRegistration {};

// Stands in when the build has no Avahi: nothing is advertised and the owner hears why.
class NoBonjourPublisher final : public BonjourPublisher {
public:
    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service, EventHandler onEvent) override {
        // The event arrives on the caller's thread, before publish has returned the handle.
        if (onEvent) {
            onEvent({BonjourEvent::Kind::unavailable, service.name, "built without Avahi"});
        }
        return std::make_unique<NoRegistration>();
    }
};

class NoBrowse final : public BonjourBrowse {};

class NoBonjourBrowser final : public BonjourBrowser {
public:
    std::unique_ptr<BonjourBrowse> browse(const std::string&, EventHandler onEvent) override {
        // A browse reports failed, where publish reports unavailable, and counts no results.
        if (onEvent) onEvent({BonjourBrowseEvent::Kind::failed, 0, "built without Avahi"});
        return std::make_unique<NoBrowse>();
    }
};

}  // namespace

BonjourBrowser& systemBonjourBrowser() {
    static auto* browser = new NoBonjourBrowser();
    return *browser;
}

BonjourPublisher& systemBonjourPublisher() {
    static auto* publisher = new NoBonjourPublisher();
    return *publisher;
}

}  // namespace platform
