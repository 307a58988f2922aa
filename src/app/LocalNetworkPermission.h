#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Bonjour.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Observable.h"

// Whether the tablet can find and reach this Mac on the local network, judged by browsing for
// the app's own Bonjour service, which the hub advertises from this Mac.
class LocalNetworkPermission {
public:
    enum class Status { unknown, granted, denied };
    static std::string_view caseName(Status status);

    static constexpr double kProbeTimeout = 5.0;
    static constexpr double kRefreshInterval = 120.0;

    struct Environment {
        platform::BonjourBrowser& browser;
        const platform::Clock& clock;
        platform::Queue& mainQueue;
    };

    explicit LocalNetworkPermission(Environment environment) : environment_(environment) {}
    ~LocalNetworkPermission();
    // The process's instance, on the system's Bonjour browser.
    static LocalNetworkPermission& shared();

    platform::Observable<Status>& status() { return status_; }
    // The last probe found no discovery service to ask (no Avahi daemon): the status stays
    // unknown, and the user can mend that by installing one.
    platform::Observable<bool>& serviceMissing() { return serviceMissing_; }
    bool isGranted() const { return status_.get() == Status::granted; }
    bool isProbing() const { return isProbing_; }

    // Main queue. Probes again unless a probe started less than 120 s ago.
    void refresh(bool force = false);
    // Main queue; nothing while a probe runs.
    void probe();

private:
    struct Probe;
    void finish(const std::shared_ptr<Probe>& probe, std::optional<Status> status);

    Environment environment_;
    platform::Observable<Status> status_{Status::unknown};
    platform::Observable<bool> serviceMissing_{false};
    std::shared_ptr<Probe> current_;
    bool isProbing_ = false;
    std::optional<double> lastProbeAt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
