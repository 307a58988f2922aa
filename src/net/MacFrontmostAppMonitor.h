#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"
#include "platform/Executor.h"
#include "platform/Workspace.h"
#include "seams/DocumentProbeSeam.h"
#include "seams/HubServices.h"

// The probe where no window reader is given (the hub's own tests): WPS always shows its last
// kind, which starts as `writer`.
class WPSDocumentProbeStandIn final : public WPSDocumentProbeSeam {
public:
    std::optional<WPSDocumentKind> kind(const std::string& bundleID) override;

private:
    std::mutex mutex_;
    std::optional<WPSDocumentKind> last_;
};

// Reports the app in front as `frontmostApp`: at each activation (never our own app), and,
// while WPS is in front and a tablet is reachable, when its document kind changes (a poll
// every 1.2 s). Everything runs on the main queue.
class MacFrontmostAppMonitor final : public FrontmostAppMonitorSeam,
                                     public std::enable_shared_from_this<MacFrontmostAppMonitor> {
public:
    static constexpr double kWPSPollInterval = 1.2;
    static constexpr const char* kOwnBundleID = "com.lumaro.mac";

    struct Environment {
        platform::Executor& executor;
        std::shared_ptr<platform::Workspace> workspace;
        std::shared_ptr<WPSDocumentProbeSeam> probe;
        std::function<bool()> isPeerReachable;
        std::function<void(const LumaroMessage&)> sendToPeer;
    };

    static std::shared_ptr<MacFrontmostAppMonitor> make(Environment environment);
    ~MacFrontmostAppMonitor() override;

    bool isInstalled() const override;
    void install() override;
    void remove() override;
    // Main queue.
    FrontmostAppInfo currentFrontmostAppInfo() override;

    // The workspace's activation report, on the main queue.
    void handleActivation(const std::optional<platform::RunningApplication>& app);
    void pollWPSKindOnce();

private:
    explicit MacFrontmostAppMonitor(Environment environment) : env_(std::move(environment)) {}
    void startWPSKindPollingIfNeeded();
    FrontmostDocumentKind mappedKind(const std::string& bundleID);
    static FrontmostDocumentKind mapped(std::optional<WPSDocumentKind> kind);

    Environment env_;
    // Main queue only.
    platform::Subscription observer_;
    bool installed_ = false;
    std::optional<platform::CancelToken> wpsKindTimer_;
    FrontmostDocumentKind lastReportedWPSKind_ = FrontmostDocumentKind::unknown;
    bool lastPollSawWPS_ = false;
};
