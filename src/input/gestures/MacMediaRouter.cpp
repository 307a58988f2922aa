/*
 * Sends two-finger scrolls to the panel or the pointer and keeps a cached decision on whether a
 * video player is in use. isMediaContext() starts decide() on audioQueue_ when the last decision
 * is old enough, and the other context queries only read what decide() stored. Calls into the
 * system are made outside lock_, which guards the cached results and the refresh flags, so a slow
 * query does not hold up a scroll. blocksSingleFingerScroll() shares the cached set of audible
 * processes.
 */
#include "input/gestures/MacMediaRouter.h"

#include "core/log/LumaroGestureLog.h"
#include "input/pointer/policies/MediaContextPolicy.h"

// The match is exact, so identifiers must go through canonicalBundleID() first: plain "vlc" is not
// in the list.
bool MacMediaRouter::isVideoPlayer(const std::optional<std::string>& bundleID) {
    if (!bundleID) return false;
    static const std::set<std::string> players{"com.colliderli.iina",        "org.videolan.vlc",
                                               "com.movist.MovistPro",       "com.movist.Movist",
                                               "com.apple.QuickTimePlayerX", "com.elmedia.ElmediaPlayer"};
    return players.count(*bundleID) != 0;
}

std::shared_ptr<MacMediaRouter> MacMediaRouter::make(Environment environment) {
    return std::shared_ptr<MacMediaRouter>(new MacMediaRouter(std::move(environment)));
}

// env_ is declared before audioQueue_, so the executor is read from the member after the move and
// not from the emptied argument.
MacMediaRouter::MacMediaRouter(Environment environment)
    : env_(std::move(environment)),
      audioQueue_(env_.executor.makeSerialQueue("com.lumaro.media-audible", platform::Priority::utility)) {}

bool MacMediaRouter::twoFingerScrollEnabled() const {
    // Only a stored Boolean false turns the gestures off.
    const auto value = env_.settings.object(twoFingerScrollDefaultsKey);
    return !(value && value->is_boolean() && !value->get<bool>());
}

std::optional<std::string> MacMediaRouter::canonicalBundleID(const std::optional<std::string>& bundleID) {
    // Players that exist on both sides, by their X window class.
    if (bundleID == "vlc") return std::string("org.videolan.vlc");
    return bundleID;
}

// The identifier comes back in canonical form, ready for isVideoPlayer().
std::optional<platform::RunningApplication> MacMediaRouter::application(int pid) {
    for (auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid) {
            app.bundleID = canonicalBundleID(app.bundleID);
            return app;
        }
    }
    return std::nullopt;
}

void MacMediaRouter::scroll(float dx, float dy) {
    if (!twoFingerScrollEnabled()) return;
    // Over the own panel the scroll ends here even when feedPanel is empty, so it never reaches
    // the window behind.
    if (env_.isOverOwnPanel && env_.isOverOwnPanel()) {
        if (env_.feedPanel) env_.feedPanel(dx, dy);
        return;
    }
    if (env_.pointerScroll) env_.pointerScroll(dx * 1.15f, dy * 1.15f);
}

void MacMediaRouter::refreshAudiblePIDsIfNeeded() {
    {
        std::lock_guard lock(lock_);
        const double now = env_.clock.mediaTime();
        // At most one scan starts in 0.5 s, and none while another is running.
        if (now - lastRefreshAt_ < 0.5 || refreshing_) return;
        refreshing_ = true;
        lastRefreshAt_ = now;
    }
    std::weak_ptr<MacMediaRouter> weak = weak_from_this();
    audioQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto pids = self->env_.audible.audiblePIDs();
        // Sound from this process must not count as a playing app.
        pids.erase(self->env_.ownPid);
        std::lock_guard lock(self->lock_);
        self->audiblePIDs_ = std::move(pids);
        self->refreshing_ = false;
    });
}

// Answers from the last finished scan without waiting for the one it may start, so the first call
// sees an empty set and blocks nothing. The cheap tests come first; the application list is read
// only when the process under the point is audible.
bool MacMediaRouter::blocksSingleFingerScroll(platform::Point at) {
    refreshAudiblePIDsIfNeeded();
    std::set<int> audible;
    {
        std::lock_guard lock(lock_);
        audible = audiblePIDs_;
    }
    if (audible.empty() || !env_.processIDAt) return false;
    const auto pid = env_.processIDAt(at);
    if (!pid || audible.count(*pid) == 0) return false;
    const auto app = application(*pid);
    return app && isVideoPlayer(app->bundleID);
}

bool MacMediaRouter::isMediaContext() {
    if (fullScreen()) return true;
    platform::Point point;
    {
        std::lock_guard lock(lock_);
        const double now = env_.clock.mediaTime();
        // Scroll frames arrive far faster than a decision is needed, so one starts at most every
        // 0.25 s. contextRefreshing_ stays set until decide() stores its result, which keeps a
        // slow decision from being queued twice.
        if (now - contextRefreshedAt_ < 0.25 || contextRefreshing_) return contextActive_;
        contextRefreshing_ = true;
        contextRefreshedAt_ = now;
    }
    // The point is taken now, so the decision is about where the pointer was at this scroll and
    // not when the queue gets to it.
    if (env_.lastGlobalPoint) point = env_.lastGlobalPoint();
    std::weak_ptr<MacMediaRouter> weak = weak_from_this();
    audioQueue_->async([weak, point] {
        if (auto self = weak.lock()) self->decide(point);
    });
    return false;
}

// Runs on audioQueue_. It gathers everything first, then stores the whole result under one lock,
// so readers do not see an active state with the previous app's name.
void MacMediaRouter::decide(platform::Point point) {
    auto audible = env_.audible.audiblePIDs();
    audible.erase(env_.ownPid);
    auto frontApp = env_.workspace.frontmostApplication();
    if (frontApp) frontApp->bundleID = canonicalBundleID(frontApp->bundleID);
    const std::optional<int> front = frontApp ? std::optional<int>(frontApp->pid) : std::nullopt;
    const std::optional<int> under = env_.processIDAt ? env_.processIDAt(point) : std::nullopt;
    const bool full = fullScreen();
    std::optional<int> lastPlayer;
    double lastPlayerAt = 0;
    {
        std::lock_guard lock(lock_);
        // Read before this run updates them, so the policy is given the player remembered from
        // earlier decisions.
        lastPlayer = lastVideoPlayerPID_;
        lastPlayerAt = lastVideoPlayerAudibleAt_;
    }
    std::optional<int> candidate;
    // An audible process wins over a silent one, and the pointer wins over the front app: with a
    // silent browser under the pointer and a playing player in front, the player is chosen. With
    // neither audible, the one under the pointer is still examined, then the front one.
    if (under && audible.count(*under)) {
        candidate = under;
    } else if (front && audible.count(*front)) {
        candidate = front;
    } else {
        candidate = under ? under : front;
    }
    const auto candidateApp = candidate ? application(*candidate) : std::nullopt;
    const bool isPlayer = candidateApp && isVideoPlayer(candidateApp->bundleID);
    const bool isAudible = candidate && audible.count(*candidate) != 0;
    const double now = env_.clock.mediaTime();
    const bool active =
        MediaContextPolicy::shouldActivate(full, candidate, isPlayer, isAudible, lastPlayer, lastPlayerAt, now, 3.0);
    std::optional<std::string> name;
    std::optional<std::string> bundleID;
    std::optional<std::string> skipped;
    if (active) {
        // When the context is active but the candidate has no entry in the application list, the
        // front app lends its name.
        const auto& app = candidateApp ? candidateApp : frontApp;
        if (app) {
            name = app->name;
            bundleID = app->bundleID;
        }
    } else if (isAudible && !isPlayer && candidateApp) {
        skipped = candidateApp->name;
    }
    std::optional<std::string> logLine;
    {
        std::lock_guard lock(lock_);
        audiblePIDs_ = audible;
        // This scan also serves blocksSingleFingerScroll(), so its own refresh can wait another
        // 0.5 s.
        lastRefreshAt_ = now;
        contextDecidedAt_ = now;
        // Only a player heard in this run is remembered; a silent one leaves the earlier time
        // untouched.
        if (isPlayer && isAudible) {
            lastVideoPlayerPID_ = candidate;
            lastVideoPlayerAudibleAt_ = now;
        }
        const bool was = contextActive_;
        contextActive_ = active;
        contextAppName_ = active ? name : std::nullopt;
        contextBundleID_ = active ? bundleID : std::nullopt;
        contextRefreshing_ = false;
        if (active && !was) {
            contextActiveSince_ = now;
            logLine = "🎬 媒体态开启：" +
                      (name && !name->empty() ? LumaroGestureLog::escaped(*name) : std::string("?")) +
                      " 正在出声 ⇒ 上下滑 = 音量、左右滑 = 进度";
        } else if (!active && was && now - contextActiveSince_ >= 2) {
            logLine = "🎬 媒体态结束：没有 App 在出声 ⇒ 恢复普通滚动";
        }
        // The same app skipped again and again is logged once, until another name comes up: A, A,
        // B, A gives three lines.
        if (skipped && skipped != lastSkippedName_) {
            lastSkippedName_ = skipped;
        } else {
            skipped.reset();
        }
    }
    if (logLine) LumaroGestureLog::write(*logLine);
    if (skipped) {
        LumaroGestureLog::write("🎬 媒体态跳过：" + LumaroGestureLog::escaped(*skipped) +
                                " 在出声但不是视频播放器 ⇒ 双指照常滚页面（v3.108.193 起只有播放器才接管音量 / 进度）");
    }
}

// A positive decision expires after 1.5 s unless isMediaContext() renews it. After a longer rest
// the first frames therefore scroll normally until the new decision arrives.
bool MacMediaRouter::isMediaContextLenient() {
    if (fullScreen()) return true;
    std::lock_guard lock(lock_);
    return contextActive_ && contextDecidedAt_ > 0 && env_.clock.mediaTime() - contextDecidedAt_ < 1.5;
}

// Follows the stored decision alone, not full screen or its age: in full screen with no decision
// made yet there is no name.
std::optional<std::string> MacMediaRouter::currentMediaAppName() {
    std::lock_guard lock(lock_);
    return contextActive_ ? contextAppName_ : std::nullopt;
}

// Canonical like the name's source app, so MacMediaGesture can compare it directly; without one it
// falls back to the media command.
std::optional<std::string> MacMediaRouter::currentMediaAppBundleID() {
    std::lock_guard lock(lock_);
    return contextActive_ ? contextBundleID_ : std::nullopt;
}
