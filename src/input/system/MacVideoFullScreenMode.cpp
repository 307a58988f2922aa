/*
 * Decides whether the front app is showing full-screen video, picks the window to capture, and
 * takes apps into and out of native full screen. Playback reports and exits are kept as timestamps
 * per lowercased bundle ID; isVideoScene weighs them with the browser policy, and
 * nativeFullScreenWindow combines that answer with window geometry and accessibility state.
 * enterVideoFullScreen and exitNativeFullScreen debounce on the caller's thread, then queue
 * enterWork and exitWork, which sleep between steps. An exit leaves a latch that stops the same
 * app from being picked up again at once, and an explicit enter clears it. Separate mutexes guard
 * the separate maps, and log lines about them are written after the lock is released.
 */
#include "input/system/MacVideoFullScreenMode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "input/system/MacFullScreenGuard.h"
#include "platform/IdleStandIns.h"
#include "touchbar/wire/WebMediaBrowser.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// Seconds, like the ages below. It limits how long one accessibility read may wait on an app that
// does not answer.
constexpr double kTimeout = 0.25;
constexpr double kPlaybackAge = 900;
constexpr double kEndedAge = 600;
constexpr double kBrowserPlayedAge = 600;
constexpr double kGrace = 60;
// How long a user's exit keeps the app from being recognised automatically again, unless an
// explicit enter or a true full-screen window clears it sooner.
constexpr double kLatchAge = 120;
constexpr uint16_t kKeyF = 3;
constexpr uint16_t kKeyEscape = 53;
// Control (0x40000) and Command (0x100000) combined, sent together with the F key as the system's
// full-screen shortcut.
constexpr uint64_t kControlCommand = 0x140000;

using lumaro_log::log;

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Searching backwards from position 0 can match only at the start, so the rest of a long string is
// not scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Instances have to be owned by a shared_ptr, because the queued enter and exit work goes through
// weak_from_this. make_shared is not used here; the constructor is called directly inside the
// class.
std::shared_ptr<MacVideoFullScreenMode> MacVideoFullScreenMode::make(Environment environment) {
    return std::shared_ptr<MacVideoFullScreenMode>(new MacVideoFullScreenMode(std::move(environment)));
}

MacVideoFullScreenMode::MacVideoFullScreenMode(Environment environment) : env_(std::move(environment)) {
    idle_stand_ins::noteIfMissing(env_.nowPlaying, "MacVideoFullScreenMode.nowPlaying");
    if (!env_.nowPlaying) env_.nowPlaying = std::make_shared<NoNowPlaying>();
}

// Held weakly, so each use locks it first and does nothing, or answers false, once the guard is
// gone.
void MacVideoFullScreenMode::setGuard(std::weak_ptr<MacFullScreenGuard> guard) { guard_ = std::move(guard); }

// Entries must be lowercase, since lookups compare them with a lowercased bundle ID. The same
// holds for the audio-only list.
const std::vector<std::string>& MacVideoFullScreenMode::videoPlayerBundleIDs() {
    static const std::vector<std::string> ids{
        "com.colliderli.iina",        "org.videolan.vlc",          "com.movist.movistpro", "com.movist.movist",
        "com.apple.quicktimeplayerx", "com.elmedia.elmediaplayer", "com.apple.tv"};
    return ids;
}

const std::vector<std::string>& MacVideoFullScreenMode::audioOnlyBundleIDs() {
    static const std::vector<std::string> ids{"com.apple.music",        "com.spotify.client",  "com.netease.163music",
                                              "com.tencent.qqmusicmac", "com.tencent.qqmusic", "com.kugou.kugou",
                                              "com.ximalaya.tingting",  "com.tencent.weread"};
    return ids;
}

std::string MacVideoFullScreenMode::canonicalBundleID(const std::string& bundleID) {
    // Players that exist on both systems, by their X window class.
    if (bundleID == "vlc") return "org.videolan.vlc";
    return bundleID;
}

std::string MacVideoFullScreenMode::fmt(const Rect& r) { return MacFullScreenGuard::fmt(r); }

// The applier's display wins when there is one, so coverage tests and pointer work refer to the
// same screen. Without an applier the main display is used.
Rect MacVideoFullScreenMode::screen() {
    return env_.applier ? env_.applier->displayBounds() : env_.windows.mainDisplayBounds();
}

std::string MacVideoFullScreenMode::nameOf(int pid, const std::string& bundleID) {
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid && !app.name.empty()) return app.name;
    }
    return bundleID;
}

// Read from settings on each call, so a changed list takes effect without a restart; an absent
// setting gives an empty list.
std::vector<std::string> MacVideoFullScreenMode::extraBundleIDs() {
    return env_.settings.stringArray(extraBundleIDsKey).value_or(std::vector<std::string>{});
}

// --- scenes and the browser policy ---

bool MacVideoFullScreenMode::isDedicatedVideoPlayer(const std::string& bundleID) {
    const auto key = lower(bundleID);
    if (key.empty()) return false;
    const auto& players = videoPlayerBundleIDs();
    if (std::find(players.begin(), players.end(), key) != players.end()) return true;
    for (const auto& extra : extraBundleIDs()) {
        if (lower(extra) == key) return true;
    }
    return false;
}

bool MacVideoFullScreenMode::isFrontmostDedicatedVideoPlayer() {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID) return false;
    return isDedicatedVideoPlayer(canonicalBundleID(*front->bundleID));
}

// Playback may be reported by a helper process rather than the browser itself, so IDs are matched
// by family prefix. Browser com.apple.Safari with source com.apple.WebKit.GPU gives true, while
// the same source with com.google.Chrome gives false. Identical IDs match before the table is
// consulted, which also covers apps that are not in it.
bool MacVideoFullScreenMode::playbackBelongsToBrowser(const std::string& playing, const std::string& browser) {
    const auto p = lower(playing);
    const auto b = lower(browser);
    if (p == b) return true;
    static const std::pair<const char*, const char*> families[] = {
        {"com.apple.safari", "com.apple.webkit"},
        {"com.google.chrome", "com.google.chrome"},
        {"com.microsoft.edgemac", "com.microsoft.edgemac"},
        {"org.mozilla.firefox", "org.mozilla.firefox"},
        {"com.vivaldi", "com.vivaldi"},
    };
    for (const auto& [browserPrefix, playingPrefix] : families) {
        // The first family that fits the browser decides the answer; later rows are not tried.
        if (startsWith(b, browserPrefix)) return startsWith(p, playingPrefix);
    }
    return false;
}

// Expires entries on reading: one noted at 100 s still counts at 699 s, but at 700 s its age
// reaches 600, so it is erased and the answer is false. New playback can remove it earlier through
// observePlayback.
bool MacVideoFullScreenMode::leftVideoFullScreen(const std::string& bundleID) {
    std::lock_guard lock(videoEndedLock_);
    const auto it = videoEndedAt_.find(lower(bundleID));
    if (it == videoEndedAt_.end()) return false;
    if (now() - it->second >= kEndedAge) {
        videoEndedAt_.erase(it);
        return false;
    }
    return true;
}

void MacVideoFullScreenMode::noteVideoFullScreenEnded(const std::string& bundleID) {
    if (bundleID.empty()) return;
    const auto key = lower(bundleID);
    bool wasAbsent = false;
    {
        std::lock_guard lock(videoEndedLock_);
        const double t = now();
        // Has to be read before the assignment below creates the key. It limits the log to the
        // first exit, while repeated exits still renew the timestamp.
        wasAbsent = !videoEndedAt_.count(key);
        videoEndedAt_[key] = t;
        std::erase_if(videoEndedAt_, [&](const auto& e) { return t - e.second >= kEndedAge; });
    }
    if (!wasAbsent) return;
    if (!isWebBrowserBundle(bundleID) || env_.policy == Policy::videoOnlyTrue) {
        log("🎬 视频全屏：" + bundleID + " 已离开真全屏 ⇒ 60 秒播放宽限作废，" +
            "之后点绿键按**伪全屏**处理（直到它重新开始播放，v3.108.311）");
    } else {
        log("🎬 视频全屏：" + bundleID + " 已离开原生全屏" + "（v3.108.317：浏览器一律伪全屏，这条记录不参与判定）");
    }
}

// Feeds two records from one report: when the source last played, and which apps no longer count
// as having left full screen. Paused, invalid or unnamed playback changes neither, so a pause lets
// the grace period run on from the last playing report.
void MacVideoFullScreenMode::observePlayback(const MusicPlayback& playback) {
    if (!playback.valid || !playback.isPlaying) return;
    const auto key = lower(playback.sourceBundleID);
    if (key.empty()) return;
    {
        std::lock_guard lock(playbackLock_);
        const double t = now();
        lastPlayingAt_[key] = t;
        std::erase_if(lastPlayingAt_, [&](const auto& e) { return t - e.second >= kPlaybackAge; });
    }
    std::vector<std::string> removed;
    {
        std::lock_guard lock(videoEndedLock_);
        for (auto it = videoEndedAt_.begin(); it != videoEndedAt_.end();) {
            // The test uses the family match, not equality, because the stored key is the browser
            // while the report may name its helper. One report can therefore clear several
            // entries.
            if (playbackBelongsToBrowser(key, it->first)) {
                removed.push_back(it->first);
                it = videoEndedAt_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (removed.empty()) return;
    std::string joined;
    for (const auto& r : removed) joined += (joined.empty() ? "" : "、") + r;
    log("🎬 视频全屏：" + joined + " 又开始播放" + " ⇒ 恢复「点绿键可进真全屏」（v3.108.311）");
}

// Expects an already lowercased key, since isVideoScene looks it up in that form. Stale entries
// are dropped on each write, which keeps the map small.
void MacVideoFullScreenMode::noteBrowserPlayed(const std::string& key) {
    std::lock_guard lock(browserPlayLock_);
    const double t = now();
    browserLastPlayed_[key] = t;
    std::erase_if(browserLastPlayed_, [&](const auto& e) { return t - e.second >= kBrowserPlayedAge; });
}

bool MacVideoFullScreenMode::browserPlayingNow(const std::string& bundleID) {
    const auto latest = env_.nowPlaying->latest();
    return latest.valid && latest.isPlaying && playbackBelongsToBrowser(latest.sourceBundleID, bundleID);
}

// Browsers and other apps follow separate paths. A browser qualifies only under the videoOnlyTrue
// policy, judged by current playback, recent playback and whether it has left full screen. Other
// apps qualify by being in front while full screen is active, by being listed, or by being the
// now-playing source without being on the audio-only list.
bool MacVideoFullScreenMode::isVideoScene(const std::string& bundleID) {
    const auto key = lower(bundleID);
    if (key.empty()) return false;
    if (isWebBrowserBundle(bundleID)) {
        if (env_.policy != Policy::videoOnlyTrue) return false;
        // Only an explicit boolean false lifts the playback requirement; a missing value or one of
        // another type leaves it in force.
        if (const auto v = env_.settings.object(browserNeedsPlaybackKey); v && v->is_boolean() && !v->get<bool>()) {
            return true;
        }
        const bool playingNow = browserPlayingNow(bundleID);
        if (playingNow) noteBrowserPlayed(key);
        bool withinGrace = false;
        std::map<std::string, double> playing;
        {
            std::lock_guard lock(playbackLock_);
            // Copied so that the family matching below runs without holding the lock that
            // observePlayback needs.
            playing = lastPlayingAt_;
        }
        const double t = now();
        for (const auto& [k, at] : playing) {
            // Playback seen 59 s ago is within the grace period; at 60 s it is not. This covers
            // short pauses and gaps between reports.
            if (t - at < kGrace && playbackBelongsToBrowser(k, bundleID)) withinGrace = true;
        }
        // Second source for the grace period: playback this method saw itself on an earlier call,
        // even if observePlayback never received it.
        if (!withinGrace) {
            std::lock_guard lock(browserPlayLock_);
            const auto it = browserLastPlayed_.find(key);
            withinGrace = it != browserLastPlayed_.end() && t - it->second < kGrace;
        }
        const bool left = leftVideoFullScreen(bundleID);
        return VideoFullScreenIntent::browser(playingNow, withinGrace, left, env_.policy) ==
               VideoFullScreenIntent::Scope::trueFullScreen;
    }
    // Once full screen is active, the front app stays a video scene even if no list knows it, so
    // its window is not dropped halfway through.
    if (isActive()) {
        const auto front = env_.workspace.frontmostApplication();
        if (front && front->bundleID && lower(canonicalBundleID(*front->bundleID)) == key) return true;
    }
    const auto& players = videoPlayerBundleIDs();
    if (std::find(players.begin(), players.end(), key) != players.end()) return true;
    const auto extra = extraBundleIDs();
    if (std::find(extra.begin(), extra.end(), key) != extra.end()) return true;
    // Whether playback is running is not asked here, so a paused player that is still the
    // now-playing source continues to qualify.
    const auto latest = env_.nowPlaying->latest();
    const auto& audio = audioOnlyBundleIDs();
    return latest.valid && lower(latest.sourceBundleID) == key &&
           std::find(audio.begin(), audio.end(), key) == audio.end();
}

bool MacVideoFullScreenMode::browserShouldBePseudoFullScreen(const std::string& bundleID) {
    if (!isWebBrowserBundle(bundleID)) return false;
    const bool playingNow = browserPlayingNow(bundleID);
    return VideoFullScreenIntent::shouldKickBrowserOutOfNativeFullScreen(playingNow, leftVideoFullScreen(bundleID),
                                                                         env_.policy);
}

bool MacVideoFullScreenMode::frontmostBrowserShouldBePseudoFullScreen() {
    const auto front = env_.workspace.frontmostApplication();
    // Our own process is ruled out, so our windows in front never lead to a browser being moved.
    if (!front || !front->bundleID || front->pid == env_.ownPID) return false;
    return browserShouldBePseudoFullScreen(canonicalBundleID(*front->bundleID));
}

void MacVideoFullScreenMode::logShippedPolicy() {
    std::string covered;
    for (auto browser : platform::EnumCases<WebMediaBrowser>::values) {
        covered += (covered.empty() ? "" : " / ") + std::string(displayName(browser));
    }
    const std::string cover = "｜覆盖 " + covered + " + Safari 技术预览";
    switch (env_.policy) {
        case Policy::neverKick:
            log("🎬 视频全屏：浏览器策略 = **绿键只做伪全屏，用户自己按的全屏不干预**（v3.108.320）" + cover +
                "｜绿键永不发 ⌃⌘F；网页视频按钮 / 浏览器全屏原样放行、采那个全屏窗口" +
                "｜所以网页视频能一直全屏播放（踢一下就会被 WebKit 退出全屏，11:02 现场）" +
                "｜视频软件（IINA / VLC / Movist / QuickTime / 电视）真全屏照旧");
            break;
        case Policy::alwaysPseudo:
            log("🎬 视频全屏：浏览器策略 = **一律伪全屏**（v3.108.319 行为）" + cover +
                "｜绿键与网页视频全屏都落伪全屏，进了原生全屏也会被踢回来" +
                "｜⚠️ 这条策略会让网页视频退出全屏、缩回页面小窗");
            break;
        case Policy::videoOnlyTrue:
            log("🎬 视频全屏：浏览器策略 = 仅视频播放时真全屏（v3.108.311 行为，把 BrowserFullScreenPolicy.shipped 改了就回到这里）");
            break;
    }
}

void MacVideoFullScreenMode::requestCaptureRefresh() {
    // Each request becomes one notification, always posted on the main queue.
    env_.notifications.post(captureRefreshNote);
}

// --- the full-screen window and the latch ---

Rect MacVideoFullScreenMode::usableArea(const Rect& s) { return Rect{s.x, s.y + 30, s.width, s.height - 30}; }

// Either area is enough, so a window that stops below the top strip counts as well as one that
// fills the whole display. It follows that a maximised window can pass; callers that must tell the
// two apart also ask for AXFullScreen.
bool MacVideoFullScreenMode::coversScreen(const Rect& window, const Rect& screen) {
    return FullScreenWindowPolicy::coversUsableArea(window, usableArea(screen)) ||
           FullScreenWindowPolicy::coversUsableArea(window, screen);
}

// Gives a frame only when both position and size are read and have the expected types. A partial
// answer becomes nullopt, so callers skip the window rather than compare against made-up zeros.
std::optional<Rect> MacVideoFullScreenMode::axFrame(AccessibleElement element, double timeout) {
    env_.ax.setMessagingTimeout(element, timeout);
    const auto position = AXSafe::value(env_.ax, element, "AXPosition");
    env_.ax.setMessagingTimeout(element, timeout);
    const auto size = AXSafe::value(env_.ax, element, "AXSize");
    if (!position || !size) return std::nullopt;
    const auto* p = std::get_if<Point>(&*position);
    const auto* s = std::get_if<Size>(&*size);
    if (!p || !s) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

namespace {
// Accepts a boolean or a number, where nonzero means true. A missing value or another type stays
// nullopt, because callers treat "unknown" differently from "false".
std::optional<bool> asBool(const std::optional<platform::AttributeValue>& v) {
    if (!v) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*v)) return *b;
    if (const auto* d = std::get_if<double>(&*v)) return *d != 0;
    return std::nullopt;
}
}  // namespace

// Three-way answer. True needs one screen-covering window that reports AXFullScreen; false means
// no covering window was left undecided, which includes an empty list; nullopt means the list or a
// covering window's state could not be read. Callers rely on the difference, since an unreadable
// state must not count as an exit.
std::optional<bool> MacVideoFullScreenMode::hasNativeFullScreenWindowState(int pid) {
    const auto app = env_.ax.applicationElement(pid);
    env_.ax.setMessagingTimeout(app, kTimeout);
    const auto read = env_.ax.copyAttribute(app, "AXWindows");
    if (read.error != platform::ax_error::success || !read.value) return std::nullopt;
    const auto* windows = std::get_if<std::vector<AccessibleElement>>(&*read.value);
    if (!windows) return std::nullopt;
    const Rect s = screen();
    bool undecided = false;
    for (const auto& w : *windows) {
        const auto f = axFrame(w, kTimeout);
        if (!f || !coversScreen(*f, s)) continue;
        env_.ax.setMessagingTimeout(w, kTimeout);
        const auto full = asBool(AXSafe::raw(env_.ax, w, "AXFullScreen"));
        // Compares the contained value. Writing if (full) would test only that a value was read,
        // and would take an explicit false for full screen.
        if (full == true) return true;
        if (!full) undecided = true;
    }
    if (undecided) return std::nullopt;
    return false;
}

// Window-list entries and accessibility elements share no identifier here, so the element is found
// by its frame. Left, top and width must each agree within 3 points; height is not compared. The
// first match supplies the answer, and no match gives nullopt.
std::optional<bool> MacVideoFullScreenMode::axFullScreenState(int pid, const Rect& frame) {
    const auto app = env_.ax.applicationElement(pid);
    env_.ax.setMessagingTimeout(app, kTimeout);
    const auto read = env_.ax.copyAttribute(app, "AXWindows");
    if (read.error != platform::ax_error::success || !read.value) return std::nullopt;
    const auto* windows = std::get_if<std::vector<AccessibleElement>>(&*read.value);
    if (!windows) return std::nullopt;
    for (const auto& w : *windows) {
        const auto f = axFrame(w, kTimeout);
        if (!f) continue;
        if (std::fabs(f->x - frame.x) <= 3 && std::fabs(f->y - frame.y) <= 3 &&
            std::fabs(f->width - frame.width) <= 3) {
            env_.ax.setMessagingTimeout(w, kTimeout);
            return asBool(AXSafe::raw(env_.ax, w, "AXFullScreen"));
        }
    }
    return std::nullopt;
}

// Picks the largest covering window the process owns on layer 0, the normal window layer, so
// panels and overlays on other layers are ignored. On equal areas the earlier entry stays.
std::optional<MacVideoFullScreenMode::CoveringWindow> MacVideoFullScreenMode::fullScreenishWindow(int pid,
                                                                                                  const Rect& s) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return std::nullopt;
    std::optional<CoveringWindow> best;
    double bestArea = 0;
    for (const auto& w : *list) {
        if (w.ownerPID != pid || !w.layer || *w.layer != 0 || !w.bounds) continue;
        if (!coversScreen(*w.bounds, s)) continue;
        const double area = w.bounds->width * w.bounds->height;
        if (!best || area > bestArea) {
            best = CoveringWindow{static_cast<uint32_t>(w.windowNumber), *w.bounds};
            bestArea = area;
        }
    }
    return best;
}

// The latch applies to the whole app: another window ID is logged but still refused, because
// players may replace their window when leaving full screen. Calling this can change state, as it
// binds an unbound latch and erases an expired one.
bool MacVideoFullScreenMode::isOptedOut(const std::string& bundleID, uint32_t windowID) {
    const auto key = lower(bundleID);
    std::vector<std::string> lines;
    bool answer = false;
    {
        std::lock_guard lock(optOutLock_);
        const auto it = optOut_.find(key);
        if (it == optOut_.end()) return false;
        // Zero means that no covering window was found at exit time, so the first window asked
        // about becomes the one on record.
        if (it->second.windowID == 0) {
            it->second.windowID = windowID;
            lines.push_back("🎬 视频全屏：退出闩锁绑定到窗口 #" + std::to_string(windowID) + "（" + key +
                            "）⇒ 不再自动采它");
        }
        const double age = now() - it->second.at;
        // At exactly 120 s the latch still holds; it is removed only beyond that.
        if (age > kLatchAge) {
            optOut_.erase(it);
            lines.push_back("🎬 视频全屏：退出闩锁自然过期（" + std::to_string(static_cast<long long>(age)) +
                            "s）⇒ 恢复自动识别");
        } else {
            answer = true;
            const uint32_t latched = it->second.windowID;
            // Remembering the last reported ID keeps repeated polls of the same replacement window
            // from filling the log.
            if (windowID != latched && windowID != lastMismatchLogAt_.load()) {
                lastMismatchLogAt_.store(windowID);
                lines.push_back("🎬 视频全屏：退出闩锁仍生效（退出时记的是窗口 " + std::string("#") +
                                std::to_string(latched) + "，现在看到 #" + std::to_string(windowID) +
                                " —— 播放器换窗口了，不算用户又要全屏）");
            }
        }
    }
    for (const auto& line : lines) log(line);
    return answer;
}

// Must run before the window is told to leave full screen, because the latch records the window
// that covers the screen at this moment. It also records the exit that ends a browser's playback
// grace.
void MacVideoFullScreenMode::noteUserExitedVideoFullScreen(const std::string& bundleID, int pid) {
    const auto covering = fullScreenishWindow(pid, screen());
    const uint32_t window = covering ? covering->id : 0;
    {
        std::lock_guard lock(optOutLock_);
        optOut_[lower(bundleID)] = Latch{window, now()};
    }
    noteVideoFullScreenEnded(bundleID);
    log("🎬 视频全屏：记下「用户已退出」（" + bundleID + "，窗口 #" + std::to_string(window) + "）" +
        " ⇒ 这个窗口不再被自动当成全屏采回来");
}

void MacVideoFullScreenMode::clearOptOut(const std::string& bundleID) {
    std::lock_guard lock(optOutLock_);
    optOut_.erase(lower(bundleID));
}

// Finds the front app's window to capture. Video scenes go straight to the window scan at the end.
// A browser that is not a video scene gets there only if accessibility confirms native full
// screen; otherwise the sole possible result is the window already being captured, passed as
// activeWindowID, and only while the continuity policy keeps it. Other apps give nullopt.
std::optional<MacVideoFullScreenMode::NativeWindow> MacVideoFullScreenMode::nativeFullScreenWindow(
    std::optional<uint32_t> activeWindowID, bool afterSpaceChange) {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID) return std::nullopt;
    const auto bundleID = canonicalBundleID(*front->bundleID);
    const Rect s = screen();
    if (!(s.width > 100) || !(s.height > 100)) return std::nullopt;
    const auto list = env_.windows.onScreenWindows();
    if (!list) return std::nullopt;
    const int pid = front->pid;

    if (!isVideoScene(bundleID)) {
        if (!isWebBrowserBundle(bundleID)) return std::nullopt;
        const auto state = hasNativeFullScreenWindowState(pid);
        if (state == true) {
            if (activeWindowID) {
                std::lock_guard lock(browserContinuityLock_);
                // A confirmed full-screen state ends the run of false readings, so only
                // consecutive ones add up towards dropping the window.
                browserExplicitFalseStreak_.erase(*activeWindowID);
            }
        } else {
            // With nothing captured yet there is no continuity to protect, so an unconfirmed
            // browser window is not picked up.
            if (!activeWindowID) return std::nullopt;
            const uint32_t captured = *activeWindowID;
            std::optional<Rect> frame;
            for (const auto& w : *list) {
                if (w.ownerPID == pid && w.layer && *w.layer == 0 && w.windowNumber == captured && w.bounds) {
                    frame = w.bounds;
                    break;
                }
            }
            const bool stillCovers = frame && coversScreen(*frame, s);
            const bool opted = isOptedOut(bundleID, captured);
            int count = 0;
            {
                std::lock_guard lock(browserContinuityLock_);
                if (!stillCovers || opted) {
                    browserExplicitFalseStreak_.erase(captured);
                    // A window that no longer covers the screen, or that the user has left, is
                    // given the full drop count at once instead of waiting for more readings.
                    count = BrowserFullScreenContinuityPolicy::requiredExplicitFalseToDrop;
                } else if (!state) {
                    const auto it = browserExplicitFalseStreak_.find(captured);
                    // An unreadable state neither raises nor resets the streak. After two explicit
                    // false readings, an unknown one leaves the count at 2 and the next false
                    // makes it 3.
                    count = it == browserExplicitFalseStreak_.end() ? 0 : it->second;
                } else {
                    count = ++browserExplicitFalseStreak_[captured];
                }
            }
            bool keep = false;
            // After a Space change the captured window survives only if the applier reports the
            // menu bar hidden; without an applier it is dropped.
            if (afterSpaceChange && !(env_.applier && env_.applier->menuBarIsHidden())) {
                keep = false;
            } else {
                keep = stillCovers && BrowserFullScreenContinuityPolicy::shouldKeepActiveWindow(
                                          state, stillCovers, opted, count, afterSpaceChange,
                                          BrowserFullScreenContinuityPolicy::requiredExplicitFalseToDrop);
            }
            // Dereferencing frame is valid here, because keep implies stillCovers, which is true
            // only when a frame was found.
            if (keep) return NativeWindow{captured, bundleID, *frame};
            std::lock_guard lock(browserContinuityLock_);
            browserExplicitFalseStreak_.erase(captured);
            return std::nullopt;
        }
    }

    std::optional<NativeWindow> answer;
    for (const auto& w : *list) {
        // Window number 0 is skipped because the latch uses 0 for "not bound yet".
        if (w.ownerPID != pid || !w.layer || *w.layer != 0 || !w.bounds || w.windowNumber == 0) continue;
        if (!coversScreen(*w.bounds, s)) continue;
        const auto number = static_cast<uint32_t>(w.windowNumber);
        bool accept = false;
        if (FullScreenOptOutPolicy::shouldBypassOptOutForTrueFullScreen(*w.bounds, s)) {
            // Geometry that the policy accepts as true full screen overrides an earlier exit, so
            // the latch is removed rather than merely ignored for this pass.
            clearOptOut(bundleID);
            accept = true;
        } else if (isOptedOut(bundleID, number)) {
            // While latched, covering the screen is not enough: accessibility must explicitly say
            // full screen. False and unknown are both refused.
            accept = axFullScreenState(pid, *w.bounds) == true;
        } else {
            accept = true;
        }
        if (accept && !answer) answer = NativeWindow{number, bundleID, *w.bounds};
    }
    return answer;
}

// Keeps the active flag in step with dedicated players that enter or leave full screen on their
// own. The flag is written only when it differs, so polling does not repeat the log line. With any
// other app in front it is cleared.
void MacVideoFullScreenMode::syncMirrorFullScreenActive() {
    const auto front = env_.workspace.frontmostApplication();
    if (front && front->bundleID && isDedicatedVideoPlayer(canonicalBundleID(*front->bundleID))) {
        // A hidden menu bar settles the question without the slower accessibility query, which
        // runs only when that check fails.
        const bool full =
            (env_.applier && env_.applier->menuBarIsHidden()) || hasNativeFullScreenWindowState(front->pid) == true;
        if (full != isActive()) {
            setActive(full);
            log("🎬 镜像视频全屏态更新：" + (front->name.empty() ? *front->bundleID : front->name) + " ⇒ " +
                (full ? "真全屏" : "窗口态"));
        }
        return;
    }
    if (isActive()) setActive(false);
}

std::string MacVideoFullScreenMode::describeCurrentState() {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID) return "前台未知";
    const std::string name = front->name.empty() ? *front->bundleID : front->name;
    if (const auto w = nativeFullScreenWindow(std::nullopt, false)) {
        return "前台「" + name + "」全屏窗口 #" + std::to_string(w->windowID) + " " + fmt(w->frame);
    }
    return "前台「" + name + "」没有铺满整屏的窗口";
}

bool MacVideoFullScreenMode::isSystemMenuBarVisible() {
    {
        std::lock_guard lock(menuBarLock_);
        // A timestamp of 0 means never checked. Otherwise the window list is read at most about
        // every 0.4 s, since listing windows on each call would be costly.
        if (lastMenuBarCheckAt_ > 0 && now() - lastMenuBarCheckAt_ < 0.4) return menuBarVisibleCache_;
        lastMenuBarCheckAt_ = now();
    }
    // If the window list cannot be read, the menu bar is assumed visible.
    bool visible = true;
    if (const auto list = env_.windows.onScreenWindows()) {
        visible = std::any_of(list->begin(), list->end(), [](const platform::WindowListEntry& w) {
            // The menu bar is recognised as a Window Server window on layer 24, the main-menu
            // level; the size test leaves out tiny or collapsed ones.
            return w.layer == 24 && w.ownerName == "Window Server" && w.bounds && w.bounds->width > 100 &&
                   w.bounds->height > 0;
        });
    }
    std::lock_guard lock(menuBarLock_);
    menuBarVisibleCache_ = visible;
    return visible;
}

// --- entering and leaving ---

void MacVideoFullScreenMode::clearPseudoState(const std::string& bundleID) {
    if (auto guard = guard_.lock()) guard->clearPseudoState(bundleID);
}

void MacVideoFullScreenMode::frameAfterExit(const std::string& bundleID, int pid) {
    if (auto guard = guard_.lock()) guard->enterPseudoFullScreenAfterVideoExit(bundleID, pid);
}

// Press and release go out as a pair with the same modifiers, and straight to the process rather
// than to whichever app has focus.
void MacVideoFullScreenMode::postKey(int pid, uint16_t keyCode, uint64_t flags) {
    env_.keys.postToProcess({keyCode, true, flags, platform::EventSourceKind::hidSystemState}, pid);
    env_.keys.postToProcess({keyCode, false, flags, platform::EventSourceKind::hidSystemState}, pid);
}

// Works as a toggle: when full screen is already active, it leaves instead. True means the request
// was taken, not that full screen was reached, as the work continues on a queue.
bool MacVideoFullScreenMode::enterVideoFullScreen(int pid, const std::string& bundleID, const std::string& reason) {
    {
        std::lock_guard lock(enterLock_);
        const double t = env_.clock.mediaTime();
        // A second trigger within one second is swallowed but still reported as handled. Without
        // this, a double press would enter and immediately leave again.
        if (lastToggleAt_ > 0 && t - lastToggleAt_ < 1.0) return true;
        lastToggleAt_ = t;
    }
    if (isActive()) {
        exitNativeFullScreen(reason, false);
        return true;
    }
    log("🎬 视频全屏：" + reason + " ⇒ 开始" + "（290：已铺满 ⇒ 直接采窗口 → AXFullScreen → ⌃⌘F → 摆满可用区）");
    env_.executor.globalQueue(platform::Priority::userInitiated).async([weak = weak_from_this(), pid, bundleID] {
        // The weak reference keeps queued work from prolonging this object's life; if it is gone
        // by then, nothing happens.
        if (auto self = weak.lock()) self->enterWork(pid, bundleID);
    });
    return true;
}

// Tries the least intrusive route first: use a window that already covers the screen, then set
// AXFullScreen, then send the shortcut, and finally have the guard arrange the window. Capture is
// refreshed on whichever route ends the attempt. It sleeps between steps, so it belongs on a
// background queue.
void MacVideoFullScreenMode::enterWork(int pid, const std::string& bundleID) {
    // The user asked for full screen explicitly, so an earlier exit must not block the window from
    // being recognised.
    clearOptOut(bundleID);
    const Rect s = screen();
    if (!(s.width > 100) || !(s.height > 100)) return;
    const std::string name = nameOf(pid, bundleID);
    if (const auto covering = fullScreenishWindow(pid, s)) {
        const auto state = axFullScreenState(pid, covering->frame);
        // Unknown is accepted along with true; only an explicit false, a merely maximised window,
        // goes on to the steps below.
        if (state != false) {
            clearPseudoState(bundleID);
            log("🎬 视频全屏：「" + name + "」已经有铺满可用区的窗口" + " #" + std::to_string(covering->id) + " " +
                fmt(covering->frame) + "（AXFullScreen=" + (state ? "true" : "读不到") + "）⇒ 直接采它" +
                "（菜单栏是独立窗口，不在窗口图像里；不用改窗口，v3.108.290）");
            requestCaptureRefresh();
            return;
        }
        log("🎬 视频全屏：「" + name + "」的窗口铺满但 AXFullScreen=false" +
            "（是最大化不是全屏，标题栏会进画面）⇒ 先请 App 自己进原生全屏");
    }
    bool done = false;
    {
        const auto app = env_.ax.applicationElement(pid);
        env_.ax.setMessagingTimeout(app, 0.25);
        std::optional<AccessibleElement> largest;
        double area = 0;
        for (const auto& w : AXSafe::elements(env_.ax, app, "AXWindows")) {
            const auto f = axFrame(w, 0.25);
            if (!f) continue;
            if (f->width * f->height > area) {
                area = f->width * f->height;
                largest = w;
            }
        }
        // An area above 10000 is required, so a 100×100 window is not enough. This avoids sending
        // a small helper window into full screen.
        if (!largest || !(area > 10000)) {
            log("🎬 视频全屏：「" + name + "」的 AX 窗口列表读不到" + "（IINA 解码时常见）⇒ 直接发 ⌃⌘F");
        } else if (env_.ax.isAttributeSettable(*largest, "AXFullScreen") != true) {
            // Also covers the case where settability could not be read, so both "no" and "unknown"
            // fall back to the shortcut.
            log("🎬 视频全屏：「" + name + "」的窗口不认 AXFullScreen" + "（不可写 / AX 读不到）⇒ 改走 ⌃⌘F");
        } else {
            // Changing full screen may take an app longer to answer than a plain read, so this
            // element gets a full second.
            env_.ax.setMessagingTimeout(*largest, 1.0);
            env_.ax.performAction(*largest, "AXRaise");
            env_.ax.activate(platform::AccessibleApplication{pid, bundleID}, false);
            const int error = env_.ax.setAttribute(*largest, "AXFullScreen", true);
            if (error == platform::ax_error::success) {
                // Gives the transition time to move the window before capture is asked to look for
                // it again.
                if (env_.sleep) env_.sleep(0.6);
                clearPseudoState(bundleID);
                log("🎬 视频全屏：「" + name + "」AX 接受 AXFullScreen=true" +
                    " ⇒ 采集源切到那个窗口（铺满可用区即成立，不再要求与整屏完全重合）");
                requestCaptureRefresh();
                done = true;
            } else {
                log("🎬 视频全屏：「" + name + "」AX 拒绝 AXFullScreen" + "（" + std::to_string(error) + "）⇒ 改走 ⌃⌘F");
            }
        }
    }
    if (done) return;
    postKey(pid, kKeyF, kControlCommand);
    log("🎬 视频全屏：已给进程 " + std::to_string(pid) + " 发 ⌃⌘F（系统标准「进入全屏幕」）");
    if (env_.sleep) env_.sleep(1.0);
    // The shortcut gives no result of its own, so after a one-second wait the window list is
    // checked to see whether it worked.
    if (const auto covering = fullScreenishWindow(pid, s)) {
        clearPseudoState(bundleID);
        log("🎬 视频全屏：「" + name + "」⌃⌘F 之后窗口" + " " + fmt(covering->frame) + " 已铺满可用区 ⇒ 直接采它");
    } else {
        log("🎬 视频全屏：「" + name + "」三条路都没让窗口铺满" +
            " ⇒ 摆满可用区 + 采窗口（标题栏会留在画面里，菜单栏不会）");
        frameAfterExit(bundleID, pid);
        clearPseudoState(bundleID);
    }
    requestCaptureRefresh();
}

void MacVideoFullScreenMode::exitNativeFullScreen(const std::string& reason, bool parkPointerAtBottom) {
    {
        std::lock_guard lock(exitLock_);
        const double t = env_.clock.mediaTime();
        // A repeat within 1.5 s is dropped, which keeps one gesture reported twice from running
        // the exit steps a second time.
        if (lastExitAt_ > 0 && t - lastExitAt_ < 1.5) return;
        lastExitAt_ = t;
    }
    // Cleared before the work is queued, so callers see the new state at once instead of after the
    // sleeps in exitWork.
    setActive(false);
    if (env_.applier) {
        env_.applier->resetVideoFullScreenGestures();
        // Ends any drag or press still held down, so the button does not stay pressed while
        // windows move.
        env_.applier->releaseLeftButtonIfDown();
    }
    log("🎬 视频真全屏：" + reason + " ⇒ 立即退出全屏并刷新采集源" +
        (parkPointerAtBottom ? "，并把光标停到底边让 Dock 弹出" : ""));
    env_.executor.globalQueue(platform::Priority::userInitiated).async([weak = weak_from_this(), parkPointerAtBottom] {
        if (auto self = weak.lock()) self->exitWork(parkPointerAtBottom);
    });
}

// Acts on the app that is in front when the queue runs it, not on the one at request time. The
// exit is recorded first, then the window leaves full screen, then the guard places it; placing it
// earlier would compete with the transition.
void MacVideoFullScreenMode::exitWork(bool park) {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID || front->bundleID->empty() || front->pid == env_.ownPID) {
        log("🎬 视频真全屏：退出时拿不到前台 App ⇒ 放弃");
        return;
    }
    const int pid = front->pid;
    const auto bundleID = canonicalBundleID(*front->bundleID);
    const std::string name = front->name.empty() ? bundleID : front->name;
    noteUserExitedVideoFullScreen(bundleID, pid);
    const bool browser = isWebBrowserBundle(bundleID);
    // Escape ends full screen started by a web page's video, which the AXFullScreen write below
    // may not be needed for.
    if (browser) postKey(pid, kKeyEscape, 0);
    requestCaptureRefresh();
    const auto app = env_.ax.applicationElement(pid);
    env_.ax.setMessagingTimeout(app, 0.25);
    // Looks for the window in order: focused, main, then the largest listed. Each fallback runs
    // only if the previous one gave nothing.
    std::optional<AccessibleElement> window = AXSafe::element(env_.ax, app, "AXFocusedWindow");
    if (!window) {
        env_.ax.setMessagingTimeout(app, 0.25);
        window = AXSafe::element(env_.ax, app, "AXMainWindow");
    }
    if (!window) {
        env_.ax.setMessagingTimeout(app, 0.25);
        auto list = AXSafe::elements(env_.ax, app, "AXWindows");
        // Bounds the wait on a slow app: six windows with two reads of 0.25 s each come to about 3
        // s at worst.
        if (list.size() > 6) list.resize(6);
        double best = 0;
        for (const auto& w : list) {
            const auto f = axFrame(w, 0.25);
            if (f && f->width * f->height > best) {
                best = f->width * f->height;
                window = w;
            }
        }
    }
    if (window) {
        env_.ax.setMessagingTimeout(*window, 0.25);
        // An unreadable state counts as not full screen, so AXFullScreen is written only when it
        // was confirmed true.
        const bool wasFull = asBool(AXSafe::raw(env_.ax, *window, "AXFullScreen")) == true;
        if (wasFull) {
            env_.ax.setMessagingTimeout(*window, 0.35);
            env_.ax.setAttribute(*window, "AXFullScreen", false);
            if (env_.sleep) env_.sleep(0.55);
        } else if (browser && env_.sleep) {
            env_.sleep(0.35);
        }
        log("🎬 视频真全屏：已退出（" + name + "，AXFullScreen " + (wasFull ? "true→false" : "本来就是 false") + "）" +
            " ⇒ 交给守卫摆成伪全屏并刷新采集源");
    }
    // Runs even when no window was found. The earlier request came before the transition, so
    // capture needs another one now.
    requestCaptureRefresh();
    frameAfterExit(bundleID, pid);
    if (park) {
        // The short pause lets the placed window settle before the pointer moves to the bottom
        // edge.
        if (env_.sleep) env_.sleep(0.15);
        if (env_.applier) env_.applier->parkPointerAtBottomCenter();
    }
}

// --- player controls ---

bool MacVideoFullScreenMode::isInPlayerControlBand(Point point, const Rect& d) {
    if (!(d.height > 40)) return false;
    return point.y >= d.y + d.height - 0.22 * d.height || point.y <= d.y + 0.10 * d.height;
}

bool MacVideoFullScreenMode::isInPlayerControlBand(Point point) { return isInPlayerControlBand(point, screen()); }

// Reuses the last answer for 0.35 s while the pointer stays within 24 points: a move of 10 across
// and 20 down is about 22.4, so no new probe is made. The probe runs outside the lock, since
// accessibility calls can be slow and would hold up other callers.
bool MacVideoFullScreenMode::pointIsOnPlayerControl(Point point) {
    const double t = now();
    {
        std::lock_guard lock(probeLock_);
        const double dx = point.x - lastControlProbePoint_.x;
        const double dy = point.y - lastControlProbePoint_.y;
        if (lastControlProbeAt_ > 0 && t - lastControlProbeAt_ < 0.35 && std::sqrt(dx * dx + dy * dy) < 24) {
            return lastControlProbeResult_;
        }
    }
    const bool answer = probePlayerControl(point);
    std::lock_guard lock(probeLock_);
    lastControlProbeAt_ = t;
    lastControlProbePoint_ = point;
    lastControlProbeResult_ = answer;
    return answer;
}

// Tests the role of the element under the point and then of its direct parent, because the hit may
// land on an icon or label inside a button. Failure to read either one counts as no control.
bool MacVideoFullScreenMode::probePlayerControl(Point point) {
    ++controlProbes_;
    static const std::vector<std::string> roles{"AXSlider",   "AXValueIndicator", "AXProgressIndicator",
                                                "AXButton",   "AXPopUpButton",    "AXMenuButton",
                                                "AXCheckBox", "AXRadioButton"};
    const auto isControl = [&](const std::optional<std::string>& role) {
        return role && std::find(roles.begin(), roles.end(), *role) != roles.end();
    };
    env_.ax.setMessagingTimeout(env_.ax.systemWideElement(), 0.2);
    const auto element = env_.ax.elementAtPoint(point);
    if (!element) return false;
    // Our own overlay may lie on top of the player, and its buttons must not be taken for player
    // controls.
    if (const auto owner = env_.ax.pid(*element); owner.error == 0 && owner.pid == env_.ownPID) return false;
    env_.ax.setMessagingTimeout(*element, 0.25);
    if (isControl(AXSafe::string(env_.ax, *element, "AXRole"))) return true;
    env_.ax.setMessagingTimeout(*element, 0.25);
    const auto parent = AXSafe::element(env_.ax, *element, "AXParent");
    if (!parent) return false;
    env_.ax.setMessagingTimeout(*parent, 0.25);
    return isControl(AXSafe::string(env_.ax, *parent, "AXRole"));
}

void MacVideoFullScreenMode::onSystemChange(const std::string& reason) {
    if (auto guard = guard_.lock()) guard->onSystemChange(reason);
}

// With the guard gone, no app is whitelisted.
bool MacVideoFullScreenMode::isWhitelisted(const std::string& bundleID, bool ignoringExclusions) {
    auto guard = guard_.lock();
    return guard && guard->isWhitelisted(bundleID, ignoringExclusions);
}

void MacVideoFullScreenMode::forceRescue(const std::string& reason) {
    if (auto guard = guard_.lock()) guard->forceRescue(reason);
}
