/*
 * Checks the feed for a newer version and carries an accepted offer through download, signature
 * fetch and installer launch, publishing each stage in phase_. checkNow fetches and apply turns
 * the answer into a phase and the remembered offer in latest_. installAvailableUpdate then runs
 * through downloadFinished, beginInstall and signatureArrived, each started by the previous step's
 * completion. Callbacks that touch the checker run on the main queue and hold it weakly; the
 * installer itself runs on the work queue from a request of its own. The temporary folder is
 * handed from step to step, and a step that stops before the installer takes over removes it.
 */
#include "update/MacUpdateChecker.h"

#include <algorithm>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"
#include "update/AppUpdateInstallerPolicy.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateURL.h"

namespace update {

namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
constexpr size_t kMaxSignatureBytes = 1024;

// Everyday connection failures, whose details are left out of the log. The check still ends as
// offline, and apply writes its general failure line for them too.
bool isQuietTransportError(platform::HttpError error) {
    using E = platform::HttpError;
    return error == E::notConnectedToInternet || error == E::cannotFindHost || error == E::timedOut ||
           error == E::networkConnectionLost;
}

}  // namespace

// The text is looked up at each call, so it follows the language in use then. Just the server kind
// uses statusCode.
std::string MacUpdateChecker::Failure::message() const {
    switch (kind) {
        case Kind::server:
            return LMFormat("更新服务器返回 %d，稍后再试", {statusCode});
        case Kind::offline:
            return LMText("连不上更新服务器，稍后再试");
        case Kind::malformed:
            return LMText("更新信息读不出来，稍后再试");
        case Kind::downloadFailed:
            return LMText("下载失败，请稍后重试");
        case Kind::mountFailed:
            return LMText("无法挂载安装包，请重试或前往网页下载");
        case Kind::appNotFound:
            return LMText("安装包内未找到匹配的应用");
        case Kind::signatureInvalid:
            return LMText("应用签名校验未通过，已取消安装");
        case Kind::launchInstallerFailed:
            return LMText("安装程序启动失败，请前往网页手动更新");
    }
    return {};
}

// The object has to be owned by a shared_ptr: the callbacks use weak_from_this, which would be
// empty without one, and their results would then be dropped.
std::shared_ptr<MacUpdateChecker> MacUpdateChecker::make(Environment env) {
    return std::shared_ptr<MacUpdateChecker>(new MacUpdateChecker(std::move(env)));
}

MacUpdateChecker::MacUpdateChecker(Environment env) : env_(std::move(env)) {}

// An app without a version counts as "0". The feed parser refuses all-zero versions, so every
// entry it accepts is then newer.
std::string MacUpdateChecker::currentVersion() const { return env_.bundle.shortVersion().value_or("0"); }

// For display: the build version is preferred when there is one. Update decisions use
// currentVersion instead.
std::string MacUpdateChecker::shownVersion() const {
    if (auto build = env_.bundle.buildVersion(); build && !build->empty()) return *build;
    return currentVersion();
}

std::optional<std::string> MacUpdateChecker::feedURL() const {
    // Only https: a plain-http feed could be rewritten on the way.
    if (const auto configured = env_.bundle.textValue(kFeedURLKey)) {
        // The configured address is trimmed before use. An empty, unreadable or non-https one
        // falls through to the fallback, which must pass the same scheme test.
        const std::string trimmed(platform::trimmingWhiteSpace(*configured));
        const auto url = UpdateURL::parse(trimmed);
        if (!trimmed.empty() && url && url->scheme == "https") return trimmed;
    }
    const auto fallback = UpdateURL::parse(env_.fallbackFeedURL);
    // Without a usable address checkNow returns at once, with no phase change and no log line.
    if (!fallback || fallback->scheme != "https") return std::nullopt;
    return env_.fallbackFeedURL;
}

void MacUpdateChecker::checkIfDueOnPanelOpen() {
    const auto kind = phase_.get().kind;
    if (kind == Phase::Kind::checking || kind == Phase::Kind::downloading || kind == Phase::Kind::installing) return;
    // The spacing is measured in uptime, so setting the wall clock doesn't affect it. checkNow
    // stamps the time for user-started checks too, so opening the panel soon after one sends
    // nothing.
    if (lastPanelCheckAt_ && env_.clock.uptime() - *lastPanelCheckAt_ < kPanelCheckSpacing) return;
    checkNow(false);
}

void MacUpdateChecker::checkNow(bool userInitiated) {
    // Tells whether a request is out, which the phase can't: a check the user didn't start leaves
    // the phase alone. A second call meanwhile is dropped, and apply clears the flag.
    if (isChecking_) return;
    const auto url = feedURL();
    if (!url) return;
    const auto kind = phase_.get().kind;
    // A check must not replace the progress of a running download or install with the checking
    // phase.
    if (kind == Phase::Kind::downloading || kind == Phase::Kind::installing) return;
    isChecking_ = true;
    lastPanelCheckAt_ = env_.clock.uptime();
    // Background checks stay invisible until they have a result.
    if (userInitiated) phase_.set(Phase::checking());

    platform::HttpGetRequest request;
    request.url = *url;
    request.headers = {{"Cache-Control", "no-cache"}};
    request.timeoutSeconds = kFeedTimeout;
    request.maxBodyBytes = kMaxFeedBytes;
    // A weak pointer keeps a pending request from prolonging the checker's life; an answer that
    // comes after its end is discarded.
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    env_.http.get(request, env_.mainQueue, [weak, userInitiated](platform::HttpResponse response) {
        // The order of the tests matters: size first, then transport errors, then status, and the
        // body last. A status of 0 is not taken for a server failure and goes on to the body
        // tests.
        CheckResult result;
        if (response.bodyTooLong) {
            // No feed is that long: whatever answered is not one.
            result.failure = Failure::of(Failure::Kind::malformed);
        } else if (response.error != platform::HttpError::none) {
            if (!isQuietTransportError(response.error)) {
                LumaroGestureLog::write("更新：请求失败 " + LumaroGestureLog::escaped(response.errorText));
            }
            result.failure = Failure::of(Failure::Kind::offline);
        } else if (response.status != 0 && (response.status < 200 || response.status > 299)) {
            result.failure = Failure::of(Failure::Kind::server, response.status);
        } else if (!response.body) {
            result.failure = Failure::of(Failure::Kind::malformed);
        } else if (auto info = AppUpdateFeed::parse(*response.body)) {
            result.info = std::move(info);
        } else {
            result.failure = Failure::of(Failure::Kind::malformed);
        }
        if (auto self = weak.lock()) self->apply(result, userInitiated);
    });
}

void MacUpdateChecker::apply(const CheckResult& result, bool userInitiated) {
    // Cleared before any of the returns below, or no later check could start.
    isChecking_ = false;
    if (!result.info) {
        LumaroGestureLog::write("更新：检查失败（" + result.failure.message() + "）");
        // A failed background check isn't shown, and an offer already on screen stays. latest_ is
        // left as it is on both paths, so an earlier offer can still be installed.
        if (userInitiated) {
            phase_.set(Phase::failed(result.failure));
        } else if (phase_.get().kind == Phase::Kind::checking) {
            phase_.set(Phase::idle());
        }
        return;
    }
    const std::string current = currentVersion();
    const auto decision = AppUpdateFeed::decision(current, *result.info);
    if (std::holds_alternative<AppUpdateDecision::Newer>(decision.value)) {
        // Remembered even during a download, when the phase below isn't touched. offeredEntry
        // falls back on it once the phase no longer carries the offer.
        latest_.set(*result.info);
        // A late check must not offer the install again while one is under way.
        const auto kind = phase_.get().kind;
        if (kind != Phase::Kind::downloading && kind != Phase::Kind::installing) {
            phase_.set(Phase::available(*result.info));
        }
        LumaroGestureLog::write("更新：发现新版本 " + LumaroGestureLog::escaped(result.info->version) + "（本地 " +
                                current + "）");
        return;
    }
    // Equal and older feed versions both withdraw the offer. Running 2.3.0 against a feed that
    // says 2.3 is equal and ends here.
    latest_.set(std::nullopt);
    const auto kind = phase_.get().kind;
    if (kind != Phase::Kind::downloading && kind != Phase::Kind::installing) {
        // Wall time, unlike the uptime used for spacing, is a time of day that can be shown.
        phase_.set(Phase::upToDate(env_.clock.wallTime()));
    }
    if (std::holds_alternative<AppUpdateDecision::UpToDate>(decision.value)) {
        LumaroGestureLog::write("更新：已是最新（" + current + "）");
    } else {
        LumaroGestureLog::write("更新：本地 " + current + " 比更新源还新，按最新处理");
    }
}

// What the user would install now. The entry in the available phase comes first; in other phases,
// such as after a failed install, latest_ still supplies it, which makes a retry possible. The
// result is a copy, so later phase changes don't affect it.
std::optional<AppUpdateInfo> MacUpdateChecker::offeredEntry() const {
    const Phase phase = phase_.get();
    if (phase.kind == Phase::Kind::available) return phase.info;
    return latest_.get();
}

void MacUpdateChecker::openDownload() {
    const auto entry = offeredEntry();
    if (!entry) return;
    // Plain http is accepted here, unlike for the feed and the in-app install, since the address
    // is just handed to the browser.
    const auto url = UpdateURL::parse(entry->downloadURL);
    // Only web addresses reach the opener, and as one argument.
    if (!url || (url->scheme != "https" && url->scheme != "http")) return;
    LumaroGestureLog::write("更新：打开网页下载 " + LumaroGestureLog::escaped(entry->downloadURL, 2048));
    if (const auto error = env_.launcher.launch({kXdgOpen, entry->downloadURL})) {
        LumaroGestureLog::write("更新：打开网页失败 " + LumaroGestureLog::escaped(*error));
    }
}

// Stops the transfer, deletes what it wrote and goes back to the offer. It is also harmless with
// no download running, which installAvailableUpdate relies on.
void MacUpdateChecker::cancelDownload() {
    if (downloadTask_) {
        downloadTask_->cancel();
        downloadTask_.reset();
    }
    // endDownload has already emptied this by the time installing begins, so from then on a cancel
    // changes neither the files nor the phase.
    if (!activeDownloadInfo_) return;
    // Copied before the reset, because the available phase below needs the entry.
    const AppUpdateInfo info = *activeDownloadInfo_;
    activeDownloadInfo_.reset();
    removeTree(downloadFolder_);
    downloadFolder_.clear();
    if (phase_.get().kind == Phase::Kind::downloading) {
        phase_.set(Phase::available(info));
        LumaroGestureLog::write("更新：用户取消下载 v" + LumaroGestureLog::escaped(info.version));
    }
}

void MacUpdateChecker::installAvailableUpdate() {
    const auto entry = offeredEntry();
    if (!entry) return;
    if (!AppUpdateInstallerPolicy::isDirectInstallSupported(entry->downloadURL, env_.bundle.path(),
                                                            env_.publicKey.has_value())) {
        openDownload();
        return;
    }
    // Clears away an earlier download. It has to come before activeDownloadInfo_ is set, or it
    // would cancel the new one and put the phase back to available.
    cancelDownload();
    activeDownloadInfo_ = *entry;
    phase_.set(Phase::downloading(*entry, 0.0));
    LumaroGestureLog::write("更新：开始应用内直接下载 v" + LumaroGestureLog::escaped(entry->version) + " ← " +
                                LumaroGestureLog::escaped(entry->downloadURL, 2048),
                            true);

    const auto folder = makePrivateFolder(env_.temporaryDirectory);
    if (!folder) {
        endDownload();
        failInstall(Failure::of(Failure::Kind::downloadFailed), "更新：保存下载文件失败 " + env_.temporaryDirectory,
                    true);
        return;
    }
    // Kept in a member so that cancelDownload can find and delete the folder.
    downloadFolder_ = *folder;
    // beginInstall derives the signature's address from this, so it must stay the address the
    // archive came from.
    downloadURL_ = entry->downloadURL;
    platform::HttpDownloadRequest request;
    request.url = entry->downloadURL;
    request.destination = platform::files::joinPath(*folder, "update.tar.gz");
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    downloadTask_ = env_.http.download(
        request, env_.mainQueue,
        [weak](int64_t written, int64_t expected) {
            if (auto self = weak.lock()) self->downloadProgress(written, expected);
        },
        [weak](platform::HttpResponse response) {
            if (auto self = weak.lock()) self->downloadFinished(response);
        });
}

void MacUpdateChecker::downloadProgress(int64_t written, int64_t expected) {
    if (!activeDownloadInfo_) return;  // a late report after a cancel
    double fraction = 0.0;
    // An unknown total, 0 or negative, shows as no progress. Otherwise 30 of 120 bytes gives 0.25,
    // and more bytes than announced stays at 1.
    if (expected > 0) fraction = std::clamp(static_cast<double>(written) / static_cast<double>(expected), 0.0, 1.0);
    phase_.set(Phase::downloading(*activeDownloadInfo_, fraction));
}

// Forgets the transfer but leaves downloadFolder_ alone, since the caller decides whether its
// files are deleted or passed on.
void MacUpdateChecker::endDownload() {
    activeDownloadInfo_.reset();
    downloadTask_.reset();
}

// Leaves latest_ untouched, so the same version can be tried again from the failed phase.
void MacUpdateChecker::failInstall(Failure failure, const std::string& logLine, bool forced) {
    phase_.set(Phase::failed(failure));
    LumaroGestureLog::write(logLine, forced);
}

void MacUpdateChecker::downloadFinished(const platform::HttpResponse& response) {
    if (response.error == platform::HttpError::cancelled) return;  // cancelDownload cleaned up
    // The entry and folder are copied before the members are cleared. From here the local folder
    // is the one that has to be removed or handed on.
    const auto info = activeDownloadInfo_;
    const std::string folder = downloadFolder_;
    endDownload();
    downloadFolder_.clear();
    // No download is being waited for, so the files have no further use.
    if (!info) {
        removeTree(folder);
        return;
    }
    if (response.error != platform::HttpError::none) {
        removeTree(folder);
        failInstall(Failure::of(Failure::Kind::downloadFailed),
                    "更新：下载失败 " + LumaroGestureLog::escaped(response.errorText), true);
        return;
    }
    if (response.status < 200 || response.status > 299) {
        // An error page is no package: nothing of it is kept or read.
        removeTree(folder);
        failInstall(Failure::of(Failure::Kind::downloadFailed),
                    "更新：下载失败 HTTP " + std::to_string(response.status), true);
        return;
    }
    // The folder now belongs to the install steps, and cancelDownload no longer knows of it.
    beginInstall(*info, folder, platform::files::joinPath(folder, "update.tar.gz"));
}

void MacUpdateChecker::beginInstall(const AppUpdateInfo& info, std::string folder, std::string archive) {
    phase_.set(Phase::installing(info, LMFormat("正在校验并安装 v%@…", {info.version})));
    const auto url = UpdateURL::parse(downloadURL_);
    if (!url) {
        removeTree(folder);
        failInstall(Failure::of(Failure::Kind::signatureInvalid),
                    "更新：安装中止（" + Failure::of(Failure::Kind::signatureInvalid).message() + "）", true);
        return;
    }
    platform::HttpGetRequest request;
    // The detached signature is expected next to the archive: a path ending in app.tar.gz is asked
    // for as app.tar.gz.sig.
    request.url = url->withPathSuffix(".sig");
    request.timeoutSeconds = 30;
    // The answer is capped at 1024 bytes, so a long page in place of a signature isn't read in
    // full.
    request.maxBodyBytes = kMaxSignatureBytes;
    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    env_.http.get(request, env_.mainQueue,
                  [weak, info, folder = std::move(folder), archive = std::move(archive)](platform::HttpResponse r) {
                      if (auto self = weak.lock()) {
                          self->signatureArrived(info, folder, archive, r);
                      } else {
                          // With the checker gone, no later step would delete the archive.
                          removeTree(folder);
                      }
                  });
}

void MacUpdateChecker::signatureArrived(const AppUpdateInfo& info, std::string folder, std::string archive,
                                        const platform::HttpResponse& response) {
    InstallRequest request;
    request.workFolder = std::move(folder);
    request.archivePath = std::move(archive);
    // A missing signature fails the verification like a wrong one.
    if (response.error == platform::HttpError::none && response.status >= 200 && response.status <= 299 &&
        response.body) {
        // In every other case the signature stays empty and the request still goes to the
        // installer, so a failed fetch and a bad signature end on one path.
        request.signature.assign(response.body->begin(), response.body->end());
    }
    request.publicKey = env_.publicKey.value_or(platform::Bytes{});
    request.bundlePath = env_.bundle.path().value_or("");
    request.expectedIdentifier = env_.bundle.identifier();
    // The request carries its own copies of these values, so the work queue has no need to read
    // the checker from another thread.
    request.currentVersion = currentVersion();
    request.oldPID = env_.processIdentifier;

    std::weak_ptr<MacUpdateChecker> weak = weak_from_this();
    InstallerTools tools{env_.processes, env_.spawner, env_.tools};
    // The main queue is captured by reference and must therefore outlive this job, even if the
    // checker itself is gone by then.
    env_.workQueue.async([weak, request = std::move(request), tools, info, &mainQueue = env_.mainQueue] {
        const auto failure = prepareAndLaunchInstaller(request, tools);
        // The phase may be touched on the main queue alone, so the result goes back there before
        // the checker is locked.
        mainQueue.async([weak, failure, info] {
            auto self = weak.lock();
            if (!self) return;
            if (failure) {
                // Starts as the launch failure, and the switch replaces the kind for the other
                // three causes.
                Failure f = Failure::of(Failure::Kind::launchInstallerFailed);
                switch (*failure) {
                    case InstallFailure::mountFailed:
                        f.kind = Failure::Kind::mountFailed;
                        break;
                    case InstallFailure::appNotFound:
                        f.kind = Failure::Kind::appNotFound;
                        break;
                    case InstallFailure::signatureInvalid:
                        f.kind = Failure::Kind::signatureInvalid;
                        break;
                    case InstallFailure::launchInstallerFailed:
                        break;
                }
                self->failInstall(f, "更新：安装中止（" + f.message() + "）", true);
                return;
            }
            self->phase_.set(Phase::installing(info, LMText("正在重启以完成更新…")));
            LumaroGestureLog::write(
                "更新：v" + LumaroGestureLog::escaped(info.version) + " 安装脚本已就位，正在退出并重启新版本", true);
            // The quit comes last, after the installer has reported success. Until then the
            // restart text stays up, and a failure above returns early and leaves the app running.
            self->env_.mainQueue.asyncAfter(kQuitDelay, [weak] {
                if (auto checker = weak.lock()) {
                    // The callback is optional, and calling an empty std::function would throw.
                    if (checker->env_.quitApp) checker->env_.quitApp();
                }
            });
        });
    });
}

}  // namespace update
