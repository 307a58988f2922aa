/*
 * Runs one Bonjour browse at a time and turns its outcome into the observable status. probe()
 * starts the browse and a timeout, browser events are passed to the main queue, and finish()
 * settles the probe on whichever conclusion comes first. The members carry no lock, so probe(),
 * the event handling and finish() all have to stay on the main queue.
 */
#include "app/LocalNetworkPermission.h"

#include "core/log/LumaroGestureLog.h"
#include "net/BonjourConstants.h"
#include "platform/Runtime.h"

// Owned through current_; the callbacks hold it weakly, so a probe that has been let go is not
// kept alive by a late event. `done` lets only the first conclusion count.
struct LocalNetworkPermission::Probe {
    bool done = false;
    std::unique_ptr<platform::BonjourBrowse> browse;
    platform::CancelToken timeout;
};

LocalNetworkPermission& LocalNetworkPermission::shared() {
    static LocalNetworkPermission* instance = [] {
        auto& runtime = platform::Runtime::shared();
        return new LocalNetworkPermission(
            {platform::systemBonjourBrowser(), runtime.clock, runtime.executor.mainQueue()});
    }();
    return *instance;
}

LocalNetworkPermission::~LocalNetworkPermission() {
    *alive_ = false;
    // Tasks already queued hold alive_ weakly and return once it has expired with this object.
    if (current_) current_->timeout.cancel();
}

std::string_view LocalNetworkPermission::caseName(Status status) {
    switch (status) {
        case Status::unknown:
            return "unknown";
        case Status::granted:
            return "granted";
        case Status::denied:
            return "denied";
    }
    return "unknown";
}

void LocalNetworkPermission::refresh(bool force) {
    // Measured from the start of the last probe, whatever it concluded: after a probe at uptime
    // 1000, a call at 1119 returns and one at 1120 probes again.
    if (!force && lastProbeAt_ && environment_.clock.uptime() - *lastProbeAt_ < kRefreshInterval) return;
    probe();
}

void LocalNetworkPermission::probe() {
    if (isProbing_) return;
    isProbing_ = true;
    lastProbeAt_ = environment_.clock.uptime();
    auto probe = std::make_shared<Probe>();
    current_ = probe;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Probe> weak = probe;
    // The browser reports on its own thread; the conclusion is drawn on the main queue.
    auto onEvent = [this, alive, weak](const platform::BonjourBrowseEvent& event) {
        environment_.mainQueue.async([this, alive, weak, event] {
            auto p = weak.lock();
            if (alive.expired() || !p) return;
            using Kind = platform::BonjourBrowseEvent::Kind;
            switch (event.kind) {
                case Kind::results:
                    // An empty result proves nothing yet, so the probe goes on until another event
                    // or the timeout.
                    if (event.count == 0) break;
                    serviceMissing_.set(false);
                    finish(p, Status::granted);
                    break;
                case Kind::denied:
                    serviceMissing_.set(false);
                    finish(p, Status::denied);
                    break;
                case Kind::failed:
                case Kind::unavailable:
                    LumaroGestureLog::write("权限：本地网络探测失败 " + event.detail);
                    serviceMissing_.set(event.kind == Kind::unavailable);
                    finish(p, Status::unknown);
                    break;
                case Kind::cancelled:
                    // No status is passed, so the previous one stands.
                    finish(p, std::nullopt);
                    break;
            }
        });
    };
    probe->browse = environment_.browser.browse(std::string(BonjourConstants::serviceType), onEvent);
    // A timeout also keeps the earlier status, so a network once granted stays granted when a
    // later probe hears nothing. Events go through the queue, so on the main queue finish() cannot
    // run before both the browse and this token are stored.
    probe->timeout = environment_.mainQueue.asyncAfter(kProbeTimeout, [this, alive, weak] {
        if (auto p = weak.lock(); p && !alive.expired()) finish(p, std::nullopt);
    });
}

void LocalNetworkPermission::finish(const std::shared_ptr<Probe>& probe, std::optional<Status> status) {
    // Letting go of the browse or a late event can bring a second conclusion for the same probe;
    // it ends here.
    if (probe->done) return;
    probe->done = true;
    if (status) status_.set(*status);
    isProbing_ = false;
    probe->timeout.cancel();
    probe->browse.reset();
    if (current_ == probe) current_.reset();
    LumaroGestureLog::write("权限：本地网络探测 → " + std::string(caseName(status_.get())));
}
