/*
 * Stretches windows over their display below the menu bar, without a separate Space, and stores
 * the former frame in saved_ for the way back. A green-button tap or a scan finds the window and
 * hands it to enter, which records it and leaves the slow accessibility work to worker on a global
 * queue; restore takes the record out and puts the frame back. saved_ is shared between threads
 * under lock_, which is never held across accessibility or window list calls. Taps, Escape and
 * scans call clearStaleStates first, so they do not act on windows or displays that have gone.
 */
#include "input/system/MacFullScreenGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "input/system/MacVideoFullScreenMode.h"

using platform::AccessibleElement;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// Seconds an accessibility call may wait, set again ahead of the calls so that an app that does
// not respond cannot block a thread for long.
constexpr double kTimeout = 0.5;

using lumaro_log::log;

// Written with negated comparisons so that a NaN size counts as empty too.
bool isEmpty(const Rect& r) { return !(r.width > 0) || !(r.height > 0); }

bool contains(const Rect& r, Point p) {
    // The right and bottom edges are outside, so a point on the border of two adjacent windows
    // belongs to one of them only.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

double intersectionArea(const Rect& a, const Rect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Both sides must be positive: two negative overlaps would otherwise multiply to a positive
    // area for windows that lie apart.
    return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

std::shared_ptr<MacFullScreenGuard> MacFullScreenGuard::make(Environment environment) {
    return std::shared_ptr<MacFullScreenGuard>(new MacFullScreenGuard(std::move(environment)));
}

MacFullScreenGuard::MacFullScreenGuard(Environment environment) : env_(std::move(environment)) {}

const std::set<std::string>& MacFullScreenGuard::systemExclusions() {
    static const std::set<std::string> ids{"com.lumaro.mac",          "com.apple.loginwindow",
                                           "com.apple.dock",          "com.apple.systemuiserver",
                                           "com.apple.WindowManager", "com.kingsoft.wpsoffice.mac"};
    return ids;
}

std::string MacFullScreenGuard::fmt(const Rect& r) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "(%.0f,%.0f) %.0f×%.0f", r.x, r.y, r.width, r.height);
    return buffer;
}

// --- state and lookups ---

std::vector<std::string> MacFullScreenGuard::userExclusions() {
    return env_.settings.stringArray(excludedBundleIDsKey).value_or(std::vector<std::string>{});
}

bool MacFullScreenGuard::passesExclusions(const std::string& bundleID, bool ignoringExclusions) {
    if (ignoringExclusions) return true;
    // Asked before both exclusion lists, so for a video scene the video policy alone decides and a
    // user exclusion has no effect.
    if (env_.video && env_.video->isVideoScene(bundleID)) return env_.video->browserShouldBePseudoFullScreen(bundleID);
    if (systemExclusions().count(bundleID)) return false;
    const auto user = userExclusions();
    return std::find(user.begin(), user.end(), bundleID) == user.end();
}

bool MacFullScreenGuard::isWhitelisted(const std::optional<std::string>& bundleID, bool ignoringExclusions) {
    // A window whose app could not be identified is never touched, even when the exclusions are
    // ignored.
    if (!bundleID || bundleID->empty()) return false;
    return passesExclusions(*bundleID, ignoringExclusions);
}

// Decides from the passed values alone and makes no system calls, so clearStaleStates can run it
// under the lock.
bool MacFullScreenGuard::isStale(const Saved& e, const Rect& current, const std::set<uint32_t>& live) {
    // The display is no longer active, or it reports no area.
    if (isEmpty(current)) return true;
    // A record with window number 0 cannot be checked this way and passes on to the display tests.
    if (e.windowID != 0 && !live.count(e.windowID)) return true;
    // A new resolution or arrangement makes the stored frame meaningless, even if the display is
    // still there.
    if (current != e.screenBounds) return true;
    if (!e.originUnknown) {
        // Allows the stored origin 8 points of slack on each side: for a display at (0,0) of 1440
        // by 900, x from -8 to 1448 and y from -8 to 908 are accepted.
        const Rect grown{current.x - 8, current.y - 8, current.width + 16, current.height + 16};
        const Point origin{e.frame.x, e.frame.y};
        if (!(origin.x >= grown.x && origin.x <= grown.x + grown.width && origin.y >= grown.y &&
              origin.y <= grown.y + grown.height)) {
            return true;
        }
    }
    return false;
}

void MacFullScreenGuard::clearStaleStates() {
    std::set<uint32_t> live;
    if (auto all = env_.windows.allWindows()) {
        for (const auto& w : *all) live.insert(static_cast<uint32_t>(w.windowNumber));
    }
    std::map<uint32_t, Rect> bounds;
    {
        std::lock_guard lock(lock_);
        // Serves only to see whether there are records at all. The displays are then read with the
        // lock released, and the records are judged under a second lock.
        for (const auto& [key, e] : saved_) bounds[key] = {};
    }
    if (bounds.empty()) return;
    const auto displays = env_.displays.activeDisplays();
    size_t removed = 0;
    {
        std::lock_guard lock(lock_);
        for (auto it = saved_.begin(); it != saved_.end();) {
            // Stays empty when the record's display is not in the list, which isStale takes as
            // gone.
            Rect current;
            for (const auto& d : displays) {
                if (d.id == it->second.displayID) current = d.bounds;
            }
            if (isStale(it->second, current, live)) {
                it = saved_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    if (removed > 0) {
        log("🖥 伪全屏：清掉 " + std::to_string(removed) + " 条失效状态" + "（窗口关闭 / 换屏 / 分辨率变化）");
    }
}

namespace {
std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

void MacFullScreenGuard::clearPseudoState(const std::string& bundleID) {
    if (bundleID.empty()) return;
    const auto key = lower(bundleID);
    size_t n = 0;
    {
        std::lock_guard lock(lock_);
        // Removes the records of all windows of the app, whatever the case of the bundle ID.
        n = std::erase_if(saved_, [&](const auto& item) { return lower(item.second.bundleID) == key; });
    }
    if (n > 0) {
        log("🖥 伪全屏：" + bundleID + " 已进原生全屏 ⇒ 清掉 " + std::to_string(n) + " 条" +
            "伪全屏登记（否则采集侧会把这个全屏窗口当伪全屏拒掉）");
    }
}

bool MacFullScreenGuard::isPseudoFullScreenWindow(uint32_t windowID, const std::optional<std::string>& bundleID) {
    std::lock_guard lock(lock_);
    // A window number settles it at once. Failing that, one record of the same app is enough, so
    // another window of that app also answers true.
    if (windowID != 0 && saved_.count(windowID)) return true;
    if (bundleID && !bundleID->empty()) {
        const auto key = lower(*bundleID);
        for (const auto& [_, e] : saved_) {
            if (lower(e.bundleID) == key) return true;
        }
    }
    return false;
}

std::vector<MacFullScreenGuard::Saved> MacFullScreenGuard::savedEntries() {
    // Returns copies, so the caller can go through them without the lock.
    std::lock_guard lock(lock_);
    std::vector<Saved> out;
    for (const auto& [_, e] : saved_) out.push_back(e);
    return out;
}

std::optional<Rect> MacFullScreenGuard::axFrame(AccessibleElement window) {
    env_.ax.setMessagingTimeout(window, kTimeout);
    const auto position = AXSafe::value(env_.ax, window, "AXPosition");
    env_.ax.setMessagingTimeout(window, kTimeout);
    const auto size = AXSafe::value(env_.ax, window, "AXSize");
    // Half a frame is no use for placing or comparing, so a missing position or size gives no
    // frame.
    if (!position || !size) return std::nullopt;
    const auto* p = std::get_if<Point>(&*position);
    const auto* s = std::get_if<Size>(&*size);
    if (!p || !s) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

std::optional<AccessibleElement> MacFullScreenGuard::axWindow(int pid, const Rect& bounds) {
    const auto app = env_.ax.applicationElement(pid);
    env_.ax.setMessagingTimeout(app, kTimeout);
    std::optional<AccessibleElement> best;
    double bestScore = 0;
    for (const auto& w : AXSafe::elements(env_.ax, app, "AXWindows")) {
        const auto frame = axFrame(w);
        if (!frame) continue;
        const double score = intersectionArea(*frame, bounds);
        // The accessibility tree is searched by position here, so the window with the largest
        // overlap is taken. A window with no overlap never wins, because the score must rise above
        // 0.
        if (score > bestScore) {
            bestScore = score;
            best = w;
        }
    }
    return best;
}

void MacFullScreenGuard::setFrame(AccessibleElement window, const Rect& rect) {
    env_.ax.setMessagingTimeout(window, kTimeout);
    env_.ax.setAttribute(window, "AXPosition", Point{rect.x, rect.y});
    env_.ax.setAttribute(window, "AXSize", Size{rect.width, rect.height});
    // The position is written again because an origin that shifted during the resize would
    // otherwise stay off. Write results are not looked at; worker reads the frame back to see what
    // happened.
    env_.ax.setAttribute(window, "AXPosition", Point{rect.x, rect.y});
}

std::optional<uint32_t> MacFullScreenGuard::displayID(const Rect& frame) {
    const auto displays = env_.displays.activeDisplays();
    // No display or no match gives no value, and enter then gives up and does not pick some other
    // display.
    if (displays.empty()) return std::nullopt;
    std::vector<Rect> bounds;
    for (const auto& d : displays) bounds.push_back(d.bounds);
    const auto index = PseudoFullScreenSettle::bestDisplayIndex(frame, bounds);
    if (!index) return std::nullopt;
    return displays[*index].id;
}

Rect MacFullScreenGuard::displayBounds(uint32_t id) {
    for (const auto& d : env_.displays.activeDisplays()) {
        if (d.id == id) return d.bounds;
    }
    return {};
}

std::optional<Rect> MacFullScreenGuard::usableArea(const Rect& b) {
    // Turns away displays too small to hold a window, and also the empty rectangle that
    // displayBounds returns for an unknown display.
    if (!(b.width > 100) || !(b.height > 130)) return std::nullopt;
    // The top edge moves down by the menu bar's height and the height shrinks by as much, so the
    // bottom edge stays where it was.
    return Rect{b.x, b.y + menuBarHeight, b.width, b.height - menuBarHeight};
}

std::optional<Rect> MacFullScreenGuard::targetRect(const Rect& frame) {
    const auto id = displayID(frame);
    if (!id) return std::nullopt;
    return usableArea(displayBounds(*id));
}

Rect MacFullScreenGuard::listFrame(const platform::WindowListEntry& entry) {
    // On X the list gives a window's client area and the accessibility frame takes in its
    // title bar, where the green button is; the element of a list entry is its number there.
    if (entry.windowNumber != 0) {
        if (auto f = axFrame(AccessibleElement{entry.windowNumber})) return *f;
    }
    return entry.bounds.value_or(Rect{});
}

std::optional<uint32_t> MacFullScreenGuard::findWindowID(int pid, const Rect& frame) {
    const auto list = env_.windows.onScreenWindows();
    if (!list) return std::nullopt;
    for (const auto& w : *list) {
        if (w.ownerPID != pid) continue;
        if (w.layer && *w.layer != 0) continue;
        if (!w.bounds) continue;
        const Rect b = listFrame(w);
        // Allows 3 points of difference: x = 100 matches 103 but not 104. The height is not
        // compared, so windows differing only in height count as the same, and the first in the
        // list wins.
        if (std::fabs(b.x - frame.x) <= 3 && std::fabs(b.y - frame.y) <= 3 && std::fabs(b.width - frame.width) <= 3) {
            if (w.windowNumber == 0) return std::nullopt;
            return static_cast<uint32_t>(w.windowNumber);
        }
    }
    return std::nullopt;
}

// Has three answers: no value means the attribute could not be read. Callers compare with true or
// false outright, so an unreadable window is taken for neither.
std::optional<bool> MacFullScreenGuard::readFullScreen(AccessibleElement window) {
    env_.ax.setMessagingTimeout(window, kTimeout);
    const auto v = AXSafe::raw(env_.ax, window, "AXFullScreen");
    if (!v) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&*v)) return *b;
    // The attribute may come as a number instead of a boolean; anything but 0 means full screen.
    if (const auto* d = std::get_if<double>(&*v)) return *d != 0;
    return std::nullopt;
}

std::optional<std::string> MacFullScreenGuard::bundleIDOf(int pid) {
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid) {
            if (!app.bundleID) return std::nullopt;
            // Brought to its canonical form here, so later comparisons with the exclusion lists
            // and the video policy use the same spelling.
            return MacVideoFullScreenMode::canonicalBundleID(*app.bundleID);
        }
    }
    return std::nullopt;
}

std::string MacFullScreenGuard::localizedName(int pid) {
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.pid == pid) return app.name;
    }
    return {};
}

void MacFullScreenGuard::requestCaptureRefresh() {
    if (env_.video) env_.video->requestCaptureRefresh();
}

// --- entering ---

std::string MacFullScreenGuard::gateKey(const Hit& hit) {
    // The letter keeps window 7 ("w7") and process 7 ("p7") apart. Windows without a number share
    // the key of their process.
    std::string key(1, hit.windowID != 0 ? 'w' : 'p');
    key.append(hit.windowID != 0 ? std::to_string(hit.windowID) : std::to_string(hit.pid));
    return key;
}

bool MacFullScreenGuard::shouldSkipDuplicateEnter(const Hit& hit, const std::string& reason) {
    const auto key = gateKey(hit);
    const double now = env_.clock.uptime();
    {
        std::lock_guard lock(enterGateLock_);
        const auto it = lastEnterAt_.find(key);
        const bool seen = it != lastEnterAt_.end();
        // Test and stamp happen under one lock, so of two threads reporting the same window only
        // one gets through. A skipped call does not renew the stamp, so steady triggers cannot
        // hold the gate shut.
        if (!seen || now - it->second >= enterGateSeconds) {
            lastEnterAt_[key] = now;
            return false;
        }
    }
    log("🖥 伪全屏：" + reason + " ⇒ 0.8 秒内已处理过同一窗口（" + key + "）" + " ⇒ 跳过重复触发（v3.108.318）");
    return true;
}

void MacFullScreenGuard::enter(const Hit& hit, const std::string& reason, bool keepExistingState) {
    std::string name = hit.bundleID;
    if (name.empty()) {
        // The front app's ID only fills in the log line; the record keeps the empty ID.
        if (auto front = env_.workspace.frontmostApplication(); front && front->bundleID) name = *front->bundleID;
    }
    const auto display = displayID(hit.frame);
    const Rect bounds = display ? displayBounds(*display) : Rect{};
    const auto target = usableArea(bounds);
    if (!display || !target) {
        log("🖥 伪全屏：窗口不在任何在线显示器内 ⇒ 放弃，绝不退而求其次挪到全局当前屏（v3.108.319）");
        return;
    }
    const bool native = readFullScreen(hit.window) == true;
    // Comes after the display check, so a window turned away there does not use up the gate and
    // can be tried again at once.
    if (shouldSkipDuplicateEnter(hit, reason)) return;
    // In native full screen the current frame is no size to return to, so an empty one is stored
    // with the unknown-origin mark, and restoreFrame later works out a default.
    Saved entry{hit.window, native ? Rect{} : hit.frame, hit.windowID, hit.pid, *display, bounds, hit.bundleID, native};
    {
        std::lock_guard lock(lock_);
        // A window that slips back into native full screen keeps its first record; overwriting it
        // would lose the frame from before. The record is in place before worker starts, so Escape
        // can already find it.
        if (!(keepExistingState && saved_.count(hit.windowID))) saved_[hit.windowID] = entry;
    }
    // A result of done affects only the log line here; worker reads the frame again and decides
    // anew.
    const auto step = PseudoFullScreenSettle::step(native, hit.frame, *target, 10);
    std::string line = "🖥 伪全屏：" + reason + " ⇒ 进入" + "（" + name + "，当前 frame=" + fmt(hit.frame) +
                       " ⇒ 目标=" + fmt(*target) + "（窗口所在屏 " + std::to_string(*display) +
                       "），保留菜单栏、不新建 Space）";
    if (step == PseudoFullScreenSettle::Step::done) line += "，窗口已在可用区 ⇒ 只登记状态、不挪窗口";
    if (native) line += "，此刻还在原生全屏 ⇒ 先退全屏、**退完重读 frame 再摆**（v3.108.318）";
    log(line);
    // Leaving native full screen can take seconds of polling, so the caller does not wait for it.
    env_.executor.globalQueue(platform::Priority::userInitiated)
        .async([weak = weak_from_this(), hit, step, target = *target] {
            if (auto self = weak.lock()) self->worker(hit, step, target);
        });
}

// Leaves native full screen if needed, reads the frame afresh and then places the window, with one
// more try if the first does not hold. The sleeps add up to about two and a half seconds at worst,
// so it must stay off the main and keyboard queues.
void MacFullScreenGuard::worker(Hit hit, PseudoFullScreenSettle::Step entryStep, Rect target) {
    using PseudoFullScreenSettle::Step;
    AccessibleElement working = hit.window;
    const bool native = entryStep == Step::exitNativeFullScreenThenRecheck;
    if (native) {
        env_.ax.setMessagingTimeout(working, kTimeout);
        env_.ax.setAttribute(working, "AXFullScreen", false);
        const double start = env_.clock.uptime();
        // Bounds the wait: after 1.8 s the placement goes ahead even if the window never reported
        // leaving full screen.
        const double deadline = start + 1.8;
        bool pressed = false;
        while (env_.clock.uptime() < deadline) {
            // Looked up again on each pass, because the element from before may stop answering
            // during the transition.
            if (const auto largest = largestWindow(hit.pid)) working = largest->first;
            if (readFullScreen(working) == false) break;
            // A frame more than the tolerance of 10 away from the old one also shows that the
            // window has left, even if the attribute lags behind.
            if (const auto f = axFrame(working); f && !PseudoFullScreenSettle::matches(*f, hit.frame, 10)) break;
            // After 0.45 s without effect the window's own button is pressed, with the zoom button
            // as second choice. This happens once only, since another press could send the window
            // back into full screen.
            if (!pressed && env_.clock.uptime() - start >= 0.45) {
                env_.ax.setMessagingTimeout(working, kTimeout);
                const auto button = AXSafe::element(env_.ax, working, "AXFullScreenButton");
                const bool ok = button && env_.ax.performAction(*button, "AXPress") == platform::ax_error::success;
                if (!ok) {
                    env_.ax.setMessagingTimeout(working, kTimeout);
                    if (const auto zoom = AXSafe::element(env_.ax, working, "AXZoomButton")) {
                        env_.ax.performAction(*zoom, "AXPress");
                    }
                }
                pressed = true;
            }
            sleep(0.1);
        }
        // Gives the exit animation time to end; a frame read in mid-flight would lead to a wrong
        // decision below.
        sleep(0.2);
    }
    // Falls back to the frame from before when the window cannot be read now.
    const Rect current = axFrame(working).value_or(hit.frame);
    // Passes false because the exit has been dealt with; what is left to decide is whether the
    // window must move.
    const auto settle = PseudoFullScreenSettle::step(false, current, target, 10);
    if (native) {
        log("🖥 伪全屏：退完全屏后窗口回到 " + fmt(current) + "（退之前是全屏 " + fmt(hit.frame) + "）" +
            (settle == Step::done ? std::string(" ⇒ 已在可用区，不挪") : " ⇒ 重新摆成 " + fmt(target)));
        if (settle != Step::setFrame) {
            // After a native exit the refresh is requested on both paths, moved or not, since the
            // window capture was showing is no longer full screen.
            requestCaptureRefresh();
            return;
        }
    } else if (settle != Step::setFrame) {
        return;
    }
    setFrame(working, target);
    sleep(0.25);
    // The exit animation can overwrite the first placement. One repeat follows, and a window that
    // still refuses is left as it is.
    if (const auto f = axFrame(working); f && !PseudoFullScreenSettle::matches(*f, target, 10)) {
        log("🖥 伪全屏：第一摆被退出动画覆盖（" + fmt(*f) + "）⇒ 再摆一次");
        setFrame(working, target);
        sleep(0.2);
    }
    if (const auto f = axFrame(working)) log("🖥 伪全屏：窗口已放大到可用区 ⇒ " + fmt(*f));
    if (native) requestCaptureRefresh();
}

// The app's window of the largest area with its frame, as the accessibility side reads them.
std::optional<std::pair<AccessibleElement, Rect>> MacFullScreenGuard::largestWindow(int pid) {
    const auto app = env_.ax.applicationElement(pid);
    env_.ax.setMessagingTimeout(app, kTimeout);
    double best = 0;
    std::optional<std::pair<AccessibleElement, Rect>> found;
    for (const auto& w : AXSafe::elements(env_.ax, app, "AXWindows")) {
        const auto f = axFrame(w);
        if (!f) continue;
        const double area = f->width * f->height;
        // Strictly greater, so the first of equally large windows wins and windows without area
        // are never returned.
        if (area > best) {
            best = area;
            found = {w, *f};
        }
    }
    return found;
}

void MacFullScreenGuard::enterPseudoFullScreenAfterVideoExit(const std::string& bundleID, int pid) {
    std::optional<AccessibleElement> window;
    Rect frame;
    int attempt = 0;
    // Tries at once, then after 0.25 s, then after another 0.55 s, so the caller may be blocked
    // for 0.8 s plus the reads.
    for (int i = 1; i <= 3 && !window; ++i) {
        if (i == 2) sleep(0.25);
        if (i == 3) sleep(0.55);
        const auto largest = largestWindow(pid);
        // Skips small helper windows: 100 by 100 is exactly 10000 and still too small.
        if (largest && largest->second.width * largest->second.height > 10000) {
            window = largest->first;
            frame = largest->second;
            attempt = i;
        }
    }
    if (!window) {
        log("🖥 伪全屏：视频退出后连试 3 次都读不到窗口列表 ⇒ 只退出、不摆位");
        return;
    }
    if (attempt > 1) {
        log("🖥 伪全屏：视频退出后第 " + std::to_string(attempt) + " 次才读到窗口列表" +
            "（全屏退出动画期间 AX 树短暂为空）");
    }
    uint32_t number = 0;
    // The frame match on screen is the exact way. If it fails, the app's largest ordinary window
    // in the full list stands in for it.
    if (auto id = findWindowID(pid, frame)) {
        number = *id;
    } else if (auto all = env_.windows.allWindows()) {
        double best = 0;
        for (const auto& w : *all) {
            if (w.ownerPID != pid || (w.layer && *w.layer != 0) || !w.bounds || w.windowNumber == 0) continue;
            const double area = w.bounds->width * w.bounds->height;
            if (area > best) {
                best = area;
                number = static_cast<uint32_t>(w.windowNumber);
            }
        }
        // A window this small is unlikely to be the one just read, so the number is given up;
        // enter then gates by process.
        if (best <= 10000) number = 0;
    }
    enter(Hit{number, pid, bundleID, *window, frame, {}}, "视频退出真全屏", false);
}

// --- the green button, Escape and restore ---

bool MacFullScreenGuard::handleZoomTap(Point point) {
    // Clears dead records first, since a leftover one would turn this tap into a restore. The
    // method returns true when the tap was used up.
    clearStaleStates();
    const auto list = env_.windows.onScreenWindows();
    if (!list) return false;
    std::optional<Hit> hit;
    for (const auto& w : *list) {
        // Menus, panels and other windows off the normal layer neither take the tap nor hide the
        // window below them.
        if (w.layer && *w.layer != 0) continue;
        if (!w.bounds) continue;
        const Rect bounds = listFrame(w);
        if (!(bounds.width > 0) || !(bounds.height > 0) || !contains(bounds, point)) continue;
        // The first window under the point decides alone.
        if (w.ownerPID < 1 || w.ownerPID == env_.ownPID) return false;
        const auto element = axWindow(w.ownerPID, bounds);
        if (!element) return false;
        const auto frame = axFrame(*element);
        if (!frame) return false;
        hit = Hit{static_cast<uint32_t>(w.windowNumber),
                  w.ownerPID,
                  bundleIDOf(w.ownerPID).value_or(""),
                  *element,
                  *frame,
                  bounds};
        break;
    }
    if (!hit) return false;
    const bool browser = MacVideoFullScreenMode::isWebBrowserBundle(hit->bundleID);
    const bool scene = env_.video && env_.video->isVideoScene(hit->bundleID);
    // Browsers and ordinary apps switch between pseudo full screen and their old frame; only a
    // video scene that is not a browser goes on to real full screen below.
    if (browser || !scene) {
        if (!isWhitelisted(hit->bundleID, false)) return false;
        bool has = false;
        {
            std::lock_guard lock(lock_);
            has = saved_.count(hit->windowID) != 0;
        }
        // The record makes the button a toggle: the first tap enters and the next one restores.
        if (has) {
            restore(hit->windowID);
        } else {
            enter(*hit, "点绿键", false);
        }
        return true;
    }
    // A record left in place would still mark the app as pseudo full screen once it is in the real
    // one.
    clearPseudoState(hit->bundleID);
    return env_.video->enterVideoFullScreen(hit->pid, hit->bundleID, "点绿键");
}

Rect MacFullScreenGuard::restoreFrame(const Saved& e, const Rect& b, bool* usedDefault) {
    // A stored frame that starts within 4 points of the top and is at most 4 points shorter than
    // the display was itself a full-screen one, and going back to it would change nothing visible.
    const bool fullScreenFrame = !isEmpty(b) && e.frame.height >= b.height - 4 && e.frame.y <= b.y + 4;
    const bool useDefault = e.originUnknown || fullScreenFrame;
    if (usedDefault) *usedDefault = useDefault;
    if (!useDefault) return e.frame;
    // The default takes 75% of the width and 82% of the height below the menu bar, centred: a
    // display 1440 wide gives a width of 1080 with 180 left free on each side.
    const double width = 0.75 * b.width;
    const double height = (b.height - menuBarHeight) * 0.82;
    return Rect{b.x + (b.width - width) * 0.5, b.y + menuBarHeight + (b.height - menuBarHeight - height) * 0.5, width,
                height};
}

void MacFullScreenGuard::restore(uint32_t windowID) {
    Saved entry;
    {
        std::lock_guard lock(lock_);
        const auto it = saved_.find(windowID);
        if (it == saved_.end()) return;
        entry = it->second;
        // Copied and removed under one lock, so if Escape and a tap come together, the second
        // finds nothing and returns.
        saved_.erase(it);
    }
    const Rect bounds = displayBounds(entry.displayID);
    bool usedDefault = false;
    const Rect target = restoreFrame(entry, bounds, &usedDefault);
    if (usedDefault) {
        if (entry.originUnknown) {
            log("🖥 伪全屏：这条登记是「被踢」进来的（进全屏前的尺寸从没读到）" +
                std::string(" ⇒ 还原到默认窗口 ") + fmt(target) + "（v3.108.318）");
        } else {
            log("🖥 伪全屏：兜底路径保存的是全屏 frame ⇒ 改还原到默认窗口 " + fmt(target));
        }
    }
    log("🖥 伪全屏：退出 ⇒ 还原到进入前的 " + fmt(target) + "（" + entry.bundleID + "）");
    env_.executor.globalQueue(platform::Priority::userInitiated)
        .async([weak = weak_from_this(), window = entry.window, target] {
            if (auto self = weak.lock()) self->setFrame(window, target);
        });
}

// Returning true tells the keyboard side that this Escape is used up. Only the frontmost app's
// records count, so Escape keeps its normal meaning in other apps.
bool MacFullScreenGuard::handleEscape() {
    clearStaleStates();
    const auto front = env_.workspace.frontmostApplication();
    const int pid = front ? front->pid : 0;
    std::optional<uint32_t> found;
    {
        std::lock_guard lock(lock_);
        for (const auto& [key, e] : saved_) {
            if (e.pid == pid) {
                found = key;
                // One press restores one window; with several records for the app it is the one
                // with the lowest window number.
                break;
            }
        }
    }
    if (!found) return false;
    restore(*found);
    log("🖥 伪全屏：iPad 键盘 Esc ⇒ 还原窗口（已消费这次 Esc）");
    return true;
}

// --- system changes and the rescue ---

void MacFullScreenGuard::onSystemChange(const std::string& reason) {
    // The first scan respects the throttle, so a burst of notifications costs little. The later
    // three are forced, because a window still in its animation may not report full screen yet.
    auto& queue = env_.executor.globalQueue(platform::Priority::utility);
    queue.async([weak = weak_from_this(), reason] {
        if (auto self = weak.lock()) self->scanAndEnterFullScreenWindows(reason, false, false);
    });
    for (double delay : {0.35, 0.9, 2.0}) {
        queue.asyncAfter(delay, [weak = weak_from_this(), reason] {
            if (auto self = weak.lock()) self->scanAndEnterFullScreenWindows(reason + "·复核", true, false);
        });
    }
}

// Ignores the exclusions, unlike rescue. In both, the frontmost window is pulled back only if the
// scan found nothing to enter.
void MacFullScreenGuard::forceRescue(const std::string& reason) {
    env_.executor.globalQueue(platform::Priority::userInitiated).async([weak = weak_from_this(), reason] {
        auto self = weak.lock();
        if (self && !self->scanAndEnterFullScreenWindows(reason, true, true)) self->rescueFrontmostWindow(reason, true);
    });
}

void MacFullScreenGuard::rescue(const std::string& reason) {
    env_.executor.globalQueue(platform::Priority::userInitiated).async([weak = weak_from_this(), reason] {
        auto self = weak.lock();
        if (self && !self->scanAndEnterFullScreenWindows(reason, true, false))
            self->rescueFrontmostWindow(reason, false);
    });
}

bool MacFullScreenGuard::scanAndEnterFullScreenWindows(const std::string& reason, bool force, bool ignoringExclusions) {
    auto* video = env_.video.get();
    // While a video holds real full screen on purpose, a scan would throw it out again, unless the
    // policy wants that browser in pseudo full screen.
    if (video && video->isActive() && !video->frontmostBrowserShouldBePseudoFullScreen()) return false;
    clearStaleStates();
    {
        const double now = env_.clock.mediaTime();
        std::lock_guard lock(lock_);
        // Forced scans skip this test but still set the stamp, so they also push back the next
        // unforced one.
        if (!force && now - lastGuardAt_ < scanThrottleSeconds) return false;
        lastGuardAt_ = now;
    }
    std::vector<platform::RunningApplication> candidates;
    // Taken by value, because the bundle ID is rewritten in its canonical form before the lists
    // are consulted.
    for (auto app : env_.workspace.runningApplications()) {
        if (!app.bundleID || app.bundleID->empty()) continue;
        app.bundleID = MacVideoFullScreenMode::canonicalBundleID(*app.bundleID);
        if (!passesExclusions(*app.bundleID, ignoringExclusions)) continue;
        if (app.pid == env_.ownPID || !app.regular) continue;
        candidates.push_back(app);
    }
    bool entered = false;
    for (const auto& app : candidates) {
        const auto element = env_.ax.applicationElement(app.pid);
        env_.ax.setMessagingTimeout(element, kTimeout);
        const auto read = env_.ax.copyAttribute(element, "AXWindows");
        // An app whose windows cannot be read is passed over, and the scan goes on with the next
        // one.
        if (read.error != platform::ax_error::success || !read.value) continue;
        const auto* windows = std::get_if<std::vector<AccessibleElement>>(&*read.value);
        if (!windows) continue;
        const std::string& bundleID = *app.bundleID;
        const std::string shown = app.name.empty() ? bundleID : app.name;
        for (const auto& window : *windows) {
            const auto frame = axFrame(window);
            if (!frame) continue;
            // An unreadable state is passed over as well; only a clear true leads to an exit from
            // full screen.
            if (readFullScreen(window) != true) continue;
            if (MacVideoFullScreenMode::isWebBrowserBundle(bundleID)) {
                if (!(video && video->browserShouldBePseudoFullScreen(bundleID))) {
                    log("🖥 原生全屏：检测到「" + app.name + "」已进入原生全屏" + "（" + fmt(*frame) +
                        "），是用户自己按的（视频按钮 / ⌃⌘F）" +
                        " ⇒ **不干预**，改采那个全屏窗口；网页视频留在全屏里才能正常播（v3.108.320）");
                    clearPseudoState(bundleID);
                    requestCaptureRefresh();
                    // Ends the look at this app's other windows too, since the decision holds for
                    // the whole app.
                    break;
                }
                log("🖥 伪全屏：检测到「" + app.name + "」已进入原生全屏" + "（" + fmt(*frame) +
                    "），策略要求踢回伪全屏 ⇒ **踢回**（v3.108.320）");
            } else if (video && video->isVideoScene(bundleID)) {
                break;
            }
            // A window not found in the on-screen list gets number 0 and is still entered.
            const uint32_t number = findWindowID(app.pid, *frame).value_or(0);
            bool existed = false;
            {
                std::lock_guard lock(lock_);
                existed = saved_.count(number) != 0;
            }
            log("🖥 伪全屏：" + reason + " ⇒ 检测到「" + shown + "」" +
                " 已进入原生全屏（AXFullScreen=true，frame=" + fmt(*frame) + "）" +
                " ⇒ 退出 Space 并改为带菜单栏的伪全屏" +
                (existed ? "（此前已登记过状态，本次只重退全屏、不覆盖原始 frame）" : ""));
            // Passing existed on as keepExistingState preserves the frame recorded the first time.
            enter(Hit{number, app.pid, bundleID, window, *frame, {}}, reason, existed);
            // Set even when enter gives up or skips a duplicate, so a caller does not follow up
            // with the frontmost-window rescue for a window already dealt with.
            entered = true;
        }
    }
    return entered;
}

// Pulls the window into the usable area but writes no record, so neither Escape nor the green
// button can bring its old frame back.
void MacFullScreenGuard::rescueFrontmostWindow(const std::string& reason, bool ignoringExclusions) {
    const auto front = env_.workspace.frontmostApplication();
    if (!front || !front->bundleID) return;
    const auto bundleID = MacVideoFullScreenMode::canonicalBundleID(*front->bundleID);
    if (!isWhitelisted(bundleID, ignoringExclusions)) return;
    // Checked separately, because the exclusions that would stop our own app can be switched off
    // by the caller.
    if (front->pid == env_.ownPID || bundleID == "com.lumaro.mac") return;
    const auto app = env_.ax.applicationElement(front->pid);
    env_.ax.setMessagingTimeout(app, kTimeout);
    const auto windows = AXSafe::elements(env_.ax, app, "AXWindows");
    std::optional<AccessibleElement> best;
    Rect bestFrame;
    double bestArea = 0;
    for (const auto& w : windows) {
        const auto f = axFrame(w);
        if (!f) continue;
        const double area = f->width * f->height;
        if (area > bestArea) {
            bestArea = area;
            best = w;
            bestFrame = *f;
        }
    }
    // Without a window larger than 10000 square points there is nothing worth moving.
    if (!best || !(bestArea > 10000)) return;
    if (readFullScreen(*best) == true) {
        env_.ax.setMessagingTimeout(*best, kTimeout);
        env_.ax.setAttribute(*best, "AXFullScreen", false);
        // Lets the exit animation run, so that the frame read below is the settled one.
        sleep(0.55);
    }
    env_.ax.setMessagingTimeout(*best, kTimeout);
    env_.ax.performAction(*best, "AXRaise");
    const Rect again = axFrame(*best).value_or(bestFrame);
    // The display is chosen from the fresh frame, as leaving full screen may have moved the
    // window; the older frame serves if the new read fails.
    if (const auto target = targetRect(again)) setFrame(*best, *target);
    env_.ax.activate(platform::AccessibleApplication{front->pid, bundleID}, false);
    const std::string shown = front->name.empty() ? bundleID : front->name;
    log("🖥 黑屏自愈（" + reason + "）：把「" + shown + "」的最大窗口" + "拽回当前桌面（" +
        fmt(axFrame(*best).value_or(Rect{})) + "）");
}
