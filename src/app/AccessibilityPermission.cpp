/*
 * Tracks whether the process has accessibility trust, with a published flag for observers and a
 * separate short-lived cache for frequent callers. The constructor, refresh() and the two timers
 * feed the flag, while isTrustedCached() keeps its own answer under a lock and leaves the flag
 * alone, so the two can differ for a moment. Both timers tick on the main queue, one for
 * monitoring and one after a grant request, and each cancels itself once it sees trust. The shared
 * instance has to be configured before its first use.
 */
#include "app/AccessibilityPermission.h"

#include "app/PermissionPanes.h"
#include "core/log/SharedInstanceOrder.h"
#include "platform/Runtime.h"

namespace {
std::mutex gSharedMutex;
// Set once the shared instance is made; a configure after that would go unread.
bool gSharedMade = false;
std::shared_ptr<platform::AccessibilityTrust> gSharedTrust;
}  // namespace

AccessibilityPermission::AccessibilityPermission(Environment environment) : environment_(std::move(environment)) {
    const bool trusted = environment_.trust.isProcessTrusted();
    isTrusted_.set(trusted);
    if (!trusted) environment_.trust.promptForTrust();
}

AccessibilityPermission::~AccessibilityPermission() {
    *alive_ = false;
    stopMonitoring();
    stopRequestPoll();
}

void AccessibilityPermission::configureShared(std::shared_ptr<platform::AccessibilityTrust> trust) {
    std::lock_guard lock(gSharedMutex);
    // The instance reads its trust check once, when it is made.
    if (gSharedMade) {
        shared_instance::configuredTooLate("AccessibilityPermission");
        return;
    }
    gSharedTrust = std::move(trust);
}

AccessibilityPermission& AccessibilityPermission::shared() {
    // The initialiser runs once even when several threads arrive together. Marking the instance as
    // made under the lock that also reads the trust check means a concurrent configureShared() is
    // either used or refused, not silently lost.
    static AccessibilityPermission* instance = [] {
        std::shared_ptr<platform::AccessibilityTrust> trust;
        {
            std::lock_guard lock(gSharedMutex);
            gSharedMade = true;
            trust = gSharedTrust;
        }
        if (!trust) {
            shared_instance::madeByDefault("AccessibilityPermission");
            trust = std::make_shared<platform::UntrustedAccessibility>();
        }
        // The trust check lives as long as the instance, which lives for the process.
        static std::shared_ptr<platform::AccessibilityTrust> keep = trust;
        auto& runtime = platform::Runtime::shared();
        return new AccessibilityPermission(
            Environment{*keep, runtime.clock, runtime.executor.mainQueue(),
                        [](const std::string& anchor) { return PermissionPanes::shared().open(anchor); }});
    }();
    return *instance;
}

bool AccessibilityPermission::isTrustedCached() {
    const double now = environment_.clock.uptime();
    std::lock_guard lock(trustCacheLock_);
    // With an answer stamped 10.0, a call at 10.3 reuses it and one at 10.5 asks the system again.
    if (now - cachedTrustedAt_ < kCacheLifetime) return cachedTrusted_;
    cachedTrusted_ = environment_.trust.isProcessTrusted();
    cachedTrustedAt_ = now;
    return cachedTrusted_;
}

void AccessibilityPermission::refresh() { isTrusted_.set(environment_.trust.isProcessTrusted()); }

void AccessibilityPermission::stopMonitoring() {
    if (monitorTimer_) monitorTimer_->cancel();
    monitorTimer_.reset();
}

void AccessibilityPermission::stopRequestPoll() {
    if (requestTimer_) requestTimer_->cancel();
    requestTimer_.reset();
}

void AccessibilityPermission::startMonitoring() {
    stopMonitoring();
    refresh();
    std::weak_ptr<bool> alive = alive_;
    // The timer starts even if refresh() has just found trust; its first tick then ends it.
    monitorTimer_ = environment_.mainQueue.repeating(kPollInterval, [this, alive] {
        // alive_ dies with the object, so a tick that comes after destruction returns before it
        // touches `this`.
        if (alive.expired()) return;
        refresh();
        if (isTrusted_.get()) stopMonitoring();
    });
}

std::optional<std::string> AccessibilityPermission::request() {
    environment_.trust.promptForTrust();
    std::optional<std::string> note;
    if (environment_.openPane) note = environment_.openPane("Privacy_Accessibility");
    // One poll serves every press: a second press while it runs adds no timer of its own.
    if (requestTimer_) return note;
    std::weak_ptr<bool> alive = alive_;
    requestTimer_ = environment_.mainQueue.repeating(kPollInterval, [this, alive] {
        if (alive.expired()) return;
        // An untrusted tick changes nothing and the poll goes on, with no time limit.
        if (environment_.trust.isProcessTrusted()) {
            isTrusted_.set(true);
            stopRequestPoll();
        }
    });
    return note;
}
