#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AppBundle.h"
#include "platform/Base64.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Executor.h"
#include "platform/HttpClient.h"
#include "platform/Observable.h"
#include "platform/ToolPaths.h"
#include "update/AppUpdateFeed.h"

namespace update {

// The app's one update service: finds a newer build in the feed, publishes what it found, and
// downloads, verifies and swaps in a new build. Every field lives on the main queue.
class MacUpdateChecker : public std::enable_shared_from_this<MacUpdateChecker> {
public:
    struct Failure {
        enum class Kind {
            server,
            offline,
            malformed,
            downloadFailed,
            mountFailed,
            appNotFound,
            signatureInvalid,
            launchInstallerFailed,
        };
        Kind kind = Kind::offline;
        int statusCode = 0;  // for `server`

        static Failure of(Kind kind, int statusCode = 0) {
            Failure f;
            f.kind = kind;
            f.statusCode = statusCode;
            return f;
        }
        std::string message() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    struct Phase {
        enum class Kind { idle, checking, upToDate, available, downloading, installing, failed };
        Kind kind = Kind::idle;
        double time = 0;      // upToDate: wall time the result was applied
        AppUpdateInfo info;   // available, downloading, installing
        double fraction = 0;  // downloading, 0 to 1
        std::string status;   // installing
        Failure failure;      // failed

        static Phase idle() { return {}; }
        static Phase checking() { return of(Kind::checking); }
        static Phase upToDate(double time) {
            Phase p = of(Kind::upToDate);
            p.time = time;
            return p;
        }
        static Phase available(AppUpdateInfo info) {
            Phase p = of(Kind::available);
            p.info = std::move(info);
            return p;
        }
        static Phase downloading(AppUpdateInfo info, double fraction) {
            Phase p = of(Kind::downloading);
            p.info = std::move(info);
            p.fraction = fraction;
            return p;
        }
        static Phase installing(AppUpdateInfo info, std::string status) {
            Phase p = of(Kind::installing);
            p.info = std::move(info);
            p.status = std::move(status);
            return p;
        }
        static Phase failed(Failure failure) {
            Phase p = of(Kind::failed);
            p.failure = failure;
            return p;
        }
        static Phase of(Kind kind) {
            Phase p;
            p.kind = kind;
            return p;
        }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    struct Environment {
        platform::Clock& clock;
        platform::Queue& mainQueue;
        // Where the installer's blocking work (verify, extract, write, start) runs.
        platform::Queue& workQueue;
        platform::HttpClient& http;
        const platform::AppBundle& bundle;
        platform::ProcessRunner& processes;
        platform::ProcessSpawner& spawner;
        // Opens the download page; the browser outlives the request.
        platform::ApplicationLauncher& launcher;
        const platform::ToolPaths& tools;
        // The key update packages are signed with; without one every install goes to the browser.
        std::optional<platform::Bytes> publicKey;
        std::string temporaryDirectory;
        pid_t processIdentifier = 0;
        std::function<void()> quitApp;
        std::string fallbackFeedURL = kFallbackFeedURL;
    };

    static constexpr const char* kFallbackFeedURL = "https://updates.lumaro.invalid/update.json";
    static constexpr const char* kFeedURLKey = "LMUpdateFeedURL";
    static constexpr double kPanelCheckSpacing = 300;
    static constexpr double kFeedTimeout = 15;
    static constexpr double kQuitDelay = 0.35;
    static constexpr size_t kMaxFeedBytes = 1 << 20;

    static std::shared_ptr<MacUpdateChecker> make(Environment env);

    platform::Observable<Phase>& phase() { return phase_; }
    platform::Observable<std::optional<AppUpdateInfo>>& latestAvailableInfo() { return latest_; }
    bool hasUnseenUpdate() const { return phase_.get().kind == Phase::Kind::available; }
    // The version compared with the feed's: the bundle's short version.
    std::string currentVersion() const;
    // The version shown: the bundle's build version, else the short one.
    std::string shownVersion() const;
    // "LMUpdateFeedURL" when it is an https address, else the built-in one.
    std::optional<std::string> feedURL() const;

    void start() {}
    void checkIfDueOnPanelOpen();
    void checkNow(bool userInitiated = true);
    void installAvailableUpdate();
    void openDownload();
    void cancelDownload();

private:
    explicit MacUpdateChecker(Environment env);

    struct CheckResult {
        std::optional<AppUpdateInfo> info;
        Failure failure;
    };

    void apply(const CheckResult& result, bool userInitiated);
    std::optional<AppUpdateInfo> offeredEntry() const;
    void downloadProgress(int64_t written, int64_t expected);
    void downloadFinished(const platform::HttpResponse& response);
    void endDownload();
    void failInstall(Failure failure, const std::string& logLine, bool forced);
    void beginInstall(const AppUpdateInfo& info, std::string folder, std::string archive);
    void signatureArrived(const AppUpdateInfo& info, std::string folder, std::string archive,
                          const platform::HttpResponse& response);

    Environment env_;
    platform::Observable<Phase> phase_;
    platform::Observable<std::optional<AppUpdateInfo>> latest_;
    bool isChecking_ = false;
    std::optional<double> lastPanelCheckAt_;
    std::shared_ptr<platform::HttpTransfer> downloadTask_;
    std::optional<AppUpdateInfo> activeDownloadInfo_;
    std::string downloadFolder_;
    std::string downloadURL_;
};

}  // namespace update
