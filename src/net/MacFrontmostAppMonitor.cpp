/*
 * Tells the tablet which app is in front, from two sources: the workspace's activation reports and
 * a repeating timer that probes the WPS document kind. Both end on the main queue and hold the
 * monitor weakly, so it has to be owned by a shared pointer, as make provides. They share
 * `lastReportedWPSKind_`: an activation stores the kind it sent, and the poll sends only when the
 * probed kind differs from it.
 */
#include "net/MacFrontmostAppMonitor.h"

#include <cctype>

#include "core/log/LumaroGestureLog.h"

namespace {

using lumaro_log::log;

std::string shownName(const platform::RunningApplication& app, const std::string& fallback) {
    return !app.name.empty() ? app.name : fallback;
}

}  // namespace

std::optional<WPSDocumentKind> WPSDocumentProbeStandIn::kind(const std::string& bundleID) {
    std::lock_guard lock(mutex_);
    if (!isWPS(bundleID)) {
        // Any other app clears the memory, so the next WPS lookup starts at `writer` again.
        last_.reset();
        return std::nullopt;
    }
    if (!last_) last_ = WPSDocumentKind::writer;
    return last_;
}

std::shared_ptr<MacFrontmostAppMonitor> MacFrontmostAppMonitor::make(Environment environment) {
    return std::shared_ptr<MacFrontmostAppMonitor>(new MacFrontmostAppMonitor(std::move(environment)));
}

MacFrontmostAppMonitor::~MacFrontmostAppMonitor() {
    if (wpsKindTimer_) wpsKindTimer_->cancel();
}

bool MacFrontmostAppMonitor::isInstalled() const { return installed_; }

void MacFrontmostAppMonitor::install() {
    // A second call would subscribe again and start over, so it does nothing while installed.
    if (installed_) return;
    installed_ = true;
    std::weak_ptr<MacFrontmostAppMonitor> weak = weak_from_this();
    platform::Queue* main = &env_.executor.mainQueue();
    observer_ = env_.workspace->observeActivation([weak, main](std::optional<platform::RunningApplication> app) {
        // The hop to the main queue makes handleActivation run there whichever thread the report
        // comes on, which its unlocked fields need.
        main->async([weak, app = std::move(app)] {
            if (auto self = weak.lock()) self->handleActivation(app);
        });
    });
    startWPSKindPollingIfNeeded();
}

void MacFrontmostAppMonitor::remove() {
    observer_.cancel();
    installed_ = false;
}

FrontmostDocumentKind MacFrontmostAppMonitor::mappedKind(const std::string& bundleID) {
    return mapped(env_.probe->kind(bundleID));
}

FrontmostDocumentKind MacFrontmostAppMonitor::mapped(std::optional<WPSDocumentKind> kind) {
    if (!kind) return FrontmostDocumentKind::unknown;
    switch (*kind) {
        case WPSDocumentKind::writer:
            return FrontmostDocumentKind::text;
        case WPSDocumentKind::sheet:
            return FrontmostDocumentKind::sheet;
        case WPSDocumentKind::slide:
            return FrontmostDocumentKind::slide;
    }
    // Reached only by a value outside the three cases.
    return FrontmostDocumentKind::unknown;
}

FrontmostAppInfo MacFrontmostAppMonitor::currentFrontmostAppInfo() {
    const auto app = env_.workspace->frontmostApplication();
    if (!app) return {};
    const std::string bundleID = app->bundleID.value_or("");
    return {bundleID, shownName(*app, bundleID), mappedKind(bundleID)};
}

void MacFrontmostAppMonitor::handleActivation(const std::optional<platform::RunningApplication>& app) {
    if (!app) {
        log("前台监听：通知里取不到 NSRunningApplication（userInfo 键对不上？）");
        return;
    }
    const std::string bundleID = app->bundleID.value_or("");
    // Our own app returns before the probe is asked, so the last reported kind stays as it was.
    if (bundleID == kOwnBundleID) return;
    // Nothing is stored when nothing can be sent, so `lastReportedWPSKind_` stays the kind the
    // tablet was last told.
    if (!env_.isPeerReachable()) {
        log("前台 App 变化：" + LumaroGestureLog::escaped(bundleID) + " —— 两条通道都不可用，未上报");
        return;
    }
    const std::string name = shownName(*app, bundleID);
    const FrontmostDocumentKind kind = mappedKind(bundleID);
    env_.sendToPeer(LumaroMessage::frontmostApp({bundleID, name, kind}));
    std::string line =
        "前台 App 变化：已上报 " + LumaroGestureLog::escaped(name) + "（" + LumaroGestureLog::escaped(bundleID) + "）";
    if (kind != FrontmostDocumentKind::unknown) line += " 形态=" + displayName(kind);
    log(line);
    // `unknown` is stored too. If the poll then reads `sheet`, the two differ and the sheet is
    // reported.
    lastReportedWPSKind_ = kind;
    startWPSKindPollingIfNeeded();
}

void MacFrontmostAppMonitor::startWPSKindPollingIfNeeded() {
    // Both install and each reported activation come here; the check keeps it to one timer.
    if (wpsKindTimer_) return;
    std::weak_ptr<MacFrontmostAppMonitor> weak = weak_from_this();
    wpsKindTimer_ = env_.executor.mainQueue().repeating(kWPSPollInterval, [weak] {
        if (auto self = weak.lock()) self->pollWPSKindOnce();
    });
    log("WPS 形态轮询：已启动（每 1.2s 一次，仅前台为 WPS 时才读 AX）");
}

void MacFrontmostAppMonitor::pollWPSKindOnce() {
    const auto app = env_.workspace->frontmostApplication();
    const std::string bundleID = app ? app->bundleID.value_or("") : "";
    if (!WPSDocumentProbeSeam::isWPS(bundleID)) {
        // Lets the line below be logged once for each stretch with WPS in front, not at every
        // tick.
        lastPollSawWPS_ = false;
        return;
    }
    if (!lastPollSawWPS_) {
        lastPollSawWPS_ = true;
        log("WPS 形态轮询：前台已是 WPS，按每 1.2s 探形态");
    }
    if (!env_.isPeerReachable()) return;
    const auto probed = env_.probe->kind(bundleID);
    // A probe without an answer keeps the last kind, so a brief failure to read is not reported as
    // a change.
    if (!probed) return;
    const FrontmostDocumentKind kind = mapped(probed);
    if (kind == lastReportedWPSKind_) return;
    // With `text` stored and `slide` probed, one message goes out; the next tick finds them equal
    // and stays silent.
    lastReportedWPSKind_ = kind;
    env_.sendToPeer(LumaroMessage::frontmostApp({bundleID, shownName(*app, "WPS"), kind}));
    log("WPS 形态变化：→ " + displayName(kind) + "，已上报");
}
