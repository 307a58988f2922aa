#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/AccessibilityTrust.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Observable.h"

// The accessibility trust every input path needs before it posts an event: the published state
// the panel shows, the cheap cached check of the hot paths, and the grant request.
class AccessibilityPermission {
public:
    // Any cached answer younger than this is reused.
    static constexpr double kCacheLifetime = 0.4;
    static constexpr double kPollInterval = 1.0;

    struct Environment {
        platform::AccessibilityTrust& trust;
        const platform::Clock& clock;
        platform::Queue& mainQueue;
        // Opens the privacy settings at an anchor ("Privacy_Accessibility"): nothing when they
        // opened, else the line that says what to install.
        std::function<std::optional<std::string>(const std::string& anchor)> openPane{};
    };

    // Reads the trust state; when untrusted, asks the system once to offer its prompt.
    explicit AccessibilityPermission(Environment environment);
    ~AccessibilityPermission();

    // The process's instance, built on the trust check that `configureShared` gave before the
    // first use (none: nothing is trusted).
    static AccessibilityPermission& shared();
    static void configureShared(std::shared_ptr<platform::AccessibilityTrust> trust);

    // Uncached, any thread.
    bool isProcessTrusted() { return environment_.trust.isProcessTrusted(); }
    // Any thread: asks the system at most once per 0.4 s; callers that find the answer stale
    // wait for the one query in progress.
    bool isTrustedCached();
    void promptForTrust() { environment_.trust.promptForTrust(); }

    platform::Observable<bool>& isTrusted() { return isTrusted_; }
    // Main queue from here on.
    void refresh();
    // Polls every second while the panel shows the row; ends by itself once trusted.
    void startMonitoring();
    // The panel went away: no more polling until it shows again.
    void stopMonitoring();
    // The grant button: the system prompt, the privacy settings, then one poll until trusted,
    // however often it is pressed. The settings' answer: nothing, or what to install.
    std::optional<std::string> request();

    bool isMonitoring() const { return monitorTimer_.has_value(); }
    bool isPollingForGrant() const { return requestTimer_.has_value(); }

private:
    void stopRequestPoll();

    Environment environment_;
    platform::Observable<bool> isTrusted_{false};
    std::optional<platform::CancelToken> monitorTimer_;
    std::optional<platform::CancelToken> requestTimer_;
    // Guards the cached check below; the system query runs while it is held.
    std::mutex trustCacheLock_;
    bool cachedTrusted_ = false;
    double cachedTrustedAt_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
