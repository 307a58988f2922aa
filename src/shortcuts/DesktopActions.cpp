/*
 * Turns a built-in item's tag into window, app, volume or key operations and answers with a reply
 * text for the user. Work enters through run, which handles the mode and save tags itself and
 * passes "qa." ids on to runQuickAction. The window actions share one pattern: find the apps with
 * on-screen windows, act through accessibility attributes, then judge the result by what is
 * reported back. Key chords are the fallback or the direct route, and pass through one translating
 * helper. Mode arrangement and the delayed close hold the object weakly, so it has to be owned by
 * a shared pointer.
 */
#include "shortcuts/DesktopActions.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "platform/UnicodeText.h"
#include "shortcuts/ItemRunner.h"
#include "shortcuts/ModeLayout.h"

using platform::AccessibleElement;
using platform::RunningApplication;

namespace {

namespace Flag = platform::ModifierFlag;
constexpr uint64_t kCommand = Flag::command;

using lumaro_log::log;

// The separator goes in front of each name but the first, so an empty list gives an empty string
// and a single name comes back unchanged.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += "、";
        out += names[i];
    }
    return out;
}

std::string number(long long value) { return std::to_string(value); }

// The finite check comes before the cast because converting NaN or infinity to an integer is
// undefined behaviour. Fractions are cut toward zero: 1439.9 gives "1439" and -0.5 gives "0".
std::string whole(double value) {
    if (!std::isfinite(value)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// An app's name in the desktop actions' replies: the tablet shows it as the app calls itself.
// Log lines escape it on their own, since any program picks its name.
std::string desktopName(const RunningApplication& app) { return app.name.empty() ? std::string("（无名）") : app.name; }

std::string frontName(const RunningApplication& app) { return app.name.empty() ? std::string("前台 App") : app.name; }

std::string safe(std::string_view text) { return LumaroGestureLog::escaped(text); }

// Escapes the names one by one and joins them afterwards, so the separators themselves do not pass
// through the escaping.
std::string joinedForLog(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    shown.reserve(names.size());
    for (const auto& name : names) shown.push_back(safe(name));
    return joined(shown);
}

// Accepts a flag delivered either as a bool or as a number, where 1.0 is true and 0.0 false. A
// missing attribute or another value type counts as false, so a window that does not report
// AXMinimized is treated as not minimized.
bool isTrue(const std::optional<platform::AttributeValue>& value) {
    if (!value) return false;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* n = std::get_if<double>(&*value)) return *n != 0;
    return false;
}

// Starts with a dash because it is appended to a clause that already says which chord was not
// sent.
const char* const kNoPermission = "——检查 Lumaro 的「辅助功能」权限有没有勾上";

}  // namespace

// The constructor is private, so std::make_shared could not call it. Handing the new object
// straight to a shared_ptr also sets up weak_from_this, which saveAndClose and arrangeMode need
// for their queued work.
std::shared_ptr<DesktopActions> DesktopActions::make(Environment environment) {
    return std::shared_ptr<DesktopActions>(new DesktopActions(std::move(environment)));
}

LinuxChord DesktopActions::chordFor(uint16_t macKeyCode, uint64_t macFlags) {
    return linuxChordFor(macKeyCode, macFlags);
}

// Callers speak in Mac key codes; the translation happens here, before anything is sent. Only a
// chord of kind keys goes on to the injected presser, and other kinds end with a log line.
void DesktopActions::press(uint16_t keyCode, uint64_t flags, const std::string& label) {
    const LinuxChord chord = chordFor(keyCode, flags);
    if (chord.kind != LinuxChord::Kind::keys) {
        log("快捷指令中心：" + label + " 在这个桌面没有对应的按键，未注入");
        return;
    }
    if (env_.press) env_.press(chord.keyCode, chord.flags, label);
}

// A trust check that was not supplied counts as not trusted, so actions that ask first answer with
// the permission hint instead of pressing keys.
bool DesktopActions::trusted() const { return env_.isTrusted && env_.isTrusted(); }

// Without an injected sleep this returns at once; the polling loops still end, because their limit
// comes from the clock and not from the number of sleeps.
void DesktopActions::sleep(double seconds) {
    if (env_.sleep) env_.sleep(seconds);
}

// Picks the action by tag. The app list matters only to the three mode tags and "saveClose". A
// mode with an empty list is answered without touching a window; otherwise the reply is given
// while the arrangement is still under way, which is why it says the apps are being opened.
std::string DesktopActions::run(const ShortcutsCenterItem& item, const std::string& tag,
                                const std::vector<std::string>& apps) {
    if (tag == "work" || tag == "study" || tag == "entertain") {
        if (apps.empty()) return "「" + item.name + "」的 App 清单是空的 —— 点进这一条加上几个";
        arrangeMode(apps, item.name);
        if (apps.size() == 1) return "正在打开 " + apps.front() + "（铺满屏幕）";
        return "正在打开并铺排 " + number(static_cast<long long>(apps.size())) + " 个 App：" + joined(apps);
    }
    if (tag == "closeEnv") return closeWindowsOnCurrentDesktop();
    if (tag == "saveClose") {
        // An empty list is replaced by the merged lists of the three modes, and the action stops
        // here only when those are empty as well.
        const std::vector<std::string> list = apps.empty() ? allModeApps() : apps;
        if (list.empty()) return "「保存并关闭」还没有可处理的 App";
        saveAndClose(list);
        return "正在保存并关闭 " + number(static_cast<long long>(list.size())) + " 个 App";
    }
    if (tag == "shareSelected") return shareSelectedFiles();
    // The prefix test hands over even ids that are not known, so that runQuickAction can answer
    // them with its own hint about differing versions on the two devices.
    if (tag.starts_with("qa.")) return runQuickAction(tag);
    return "认不出的内置指令「" + tag + "」";
}

std::string DesktopActions::runQuickAction(const std::string& id) {
    if (id == "qa.minimizeDesktop") return minimizeWindowsOnCurrentDesktop();
    if (id == "qa.maximizeFront") return maximizeFront();
    if (id == "qa.closeFront") return closeFront();
    if (id == "qa.closeDesktop") return closeWindowsOnCurrentDesktop();
    if (id == "qa.hideOthers") return hideOtherApps();
    if (id == "qa.ejectVolumes") return ejectExternalVolumes();
    if (id == "qa.quitDesktop") return quitAppsOnCurrentDesktop();
    if (id == "qa.lockScreen") {
        // The session lock covers every desktop, which no chord does here.
        if (env_.lockScreen) env_.lockScreen("快捷指令中心：锁屏");
        return "已发 ⌃⌘Q（锁屏）";
    }
    if (id == "qa.screenshot") {
        // Trust is tested before the press, so without it no key goes out and the reply names the
        // permission to check.
        if (!trusted()) return std::string("没有发出 ⇧⌘4（截屏）") + kNoPermission;
        press(21, kCommand | Flag::shift, "⇧⌘4");
        return "已发 ⇧⌘4（截屏）";
    }
    if (id == "qa.mute") {
        // Three outcomes are told apart: nothing means the output has no mute state or no toggle
        // was supplied, while a value is the state after the toggle, so true reads as "now muted".
        const auto muted = env_.toggleMute ? env_.toggleMute() : std::nullopt;
        if (!muted) return "这台 Mac 的输出设备不支持软件静音（CoreAudio 查不到 Mute 属性）";
        return *muted ? "已静音" : "已取消静音";
    }
    if (id == "qa.sleep") {
        if (!env_.launchAndReport)
            return "认不出的常见指令「" + id + "」—— 多半是 iPad 端比 Mac 端新，把 Mac 端也升上来";
        // The launcher's own text becomes the reply, so a failure to start the tool is worded
        // there and not here.
        return env_.launchAndReport(kSleepTool, {"suspend"}, "睡眠");
    }
    return "认不出的常见指令「" + id + "」—— 多半是 iPad 端比 Mac 端新，把 Mac 端也升上来";
}

std::string DesktopActions::maximizeFront() {
    const auto front = env_.workspace->frontmostApplication();
    if (!front) return "取不到前台 App";
    const std::string name = frontName(*front);
    auto& ax = *env_.ax;
    const auto app = ax.applicationElement(front->pid);
    auto window = AXSafe::element(ax, app, "AXFocusedWindow");
    // An app can have windows without reporting a focused one; the first entry of its window list
    // then stands in, and only an empty list ends the action.
    if (!window) {
        const auto list = AXSafe::elements(ax, app, "AXWindows");
        if (!list.empty()) window = list.front();
    }
    if (!window) return "「" + name + "」现在没有窗口";
    // A full-screen window is first taken out of that state and given 0.55 seconds to leave it, so
    // that the position and size below are applied to an ordinary window.
    if (isTrue(AXSafe::raw(ax, *window, "AXFullScreen"))) {
        (void)ax.setAttribute(*window, "AXFullScreen", platform::AttributeValue{false});
        sleep(kFullScreenExitWait);
    }
    // When no usable area can be read, a 1440×900 rectangle at the origin is used, so the window
    // still gets a definite frame.
    const platform::Rect target = env_.windows->mainUsableArea().value_or(platform::Rect{0, 0, 1440, 900});
    // The origin is written both before and after the size: a window can move while it is being
    // resized, and the second write puts it back at the corner.
    const platform::Point origin{target.x, target.y};
    (void)ax.setAttribute(*window, "AXPosition", platform::AttributeValue{origin});
    (void)ax.setAttribute(*window, "AXSize", platform::AttributeValue{platform::Size{target.width, target.height}});
    (void)ax.setAttribute(*window, "AXPosition", platform::AttributeValue{origin});
    log("最大化：已把「" + safe(name) + "」的窗口撑到 (" + whole(target.x) + "," + whole(target.y) + " " +
        whole(target.width) + "×" + whole(target.height) + ")");
    return "已把「" + name + "」的窗口撑满屏幕（留出了菜单栏和 Dock）";
}

std::string DesktopActions::closeFront() {
    const auto front = env_.workspace->frontmostApplication();
    if (!front) return "取不到前台 App";
    const std::string name = frontName(*front);
    auto& ax = *env_.ax;
    // Pressing the close button needs no keyboard focus and reports a status, so it is tried
    // first. A missing window, a missing button or a failed press all fall through to the key
    // chord below.
    if (auto window = AXSafe::element(ax, ax.applicationElement(front->pid), "AXFocusedWindow")) {
        if (auto button = AXSafe::element(ax, *window, "AXCloseButton")) {
            if (ax.performAction(*button, "AXPress") == platform::ax_error::success) {
                return "已关闭「" + name + "」当前的窗口";
            }
        }
    }
    // Asked only on the fallback path: a close button that was pressed successfully has already
    // returned.
    if (!trusted()) return "没有发出 ⌘W 给「" + name + "」" + kNoPermission;
    press(13, kCommand, "⌘W");
    return "已发 ⌘W 给「" + name + "」";
}

// Lists the owners of on-screen windows, once per process and in the order in which their first
// window appears. For example, windows owned by pids 70, 80 and 70 give two apps, 70 then 80. A
// window list that cannot be read gives an empty result, which callers treat like a desktop
// without windows.
std::vector<RunningApplication> DesktopActions::appsWithWindowsOnCurrentDesktop() {
    const auto list = env_.windows->onScreenWindows();
    if (!list) {
        log("关闭环境：取窗口列表失败（CGWindowListCopyWindowInfo 返回空）");
        return {};
    }
    const auto running = env_.workspace->runningApplications();
    std::vector<RunningApplication> out;
    std::set<int> seen;
    for (const auto& window : *list) {
        // Only layer 0, where ordinary windows live, is kept. A window without a layer is read as
        // -1 and so left out.
        if (window.layer.value_or(-1) != 0) continue;
        const int pid = window.ownerPID;
        // The pid is recorded as seen before the app lookup, so a process that turns out not to
        // qualify is not looked up again for its other windows.
        if (pid == env_.ownPID || !seen.insert(pid).second) continue;
        for (const auto& app : running) {
            if (app.pid != pid) continue;
            // The search ends at the matching pid whether or not the app qualifies, since a pid
            // names one process.
            if (app.regular && !env_.workspace->isTerminated(app)) out.push_back(app);
            break;
        }
    }
    return out;
}

std::vector<AccessibleElement> DesktopActions::onScreenAXWindows(int pid) {
    auto& ax = *env_.ax;
    std::vector<AccessibleElement> out;
    for (const auto& window : AXSafe::elements(ax, ax.applicationElement(pid), "AXWindows")) {
        if (!isTrue(AXSafe::raw(ax, window, "AXMinimized"))) out.push_back(window);
    }
    return out;
}

// Works in two passes and measures instead of trusting the button press: count the windows, press
// the close buttons, wait, count again. Apps whose count did not drop get one ⌘W each in the
// second pass, followed by another count.
std::string DesktopActions::closeWindowsOnCurrentDesktop() {
    const auto apps = appsWithWindowsOnCurrentDesktop();
    if (apps.empty()) return "当前桌面上没有铺开的窗口";
    auto& ax = *env_.ax;
    std::map<int, long long> before;
    for (const auto& app : apps) {
        const auto n = static_cast<long long>(onScreenAXWindows(app.pid).size());
        // An app that exposes no unminimized window through accessibility gets no entry in the
        // map, and both later passes leave it alone because there would be no count to compare
        // with.
        if (n == 0) continue;
        before[app.pid] = n;
        for (const auto& window : AXSafe::elements(ax, ax.applicationElement(app.pid), "AXWindows")) {
            if (auto button = AXSafe::element(ax, window, "AXCloseButton")) (void)ax.performAction(*button, "AXPress");
        }
    }
    if (before.empty()) return "当前桌面上没有铺开的窗口";
    sleep(kCloseSettle);
    long long closed = 0;
    long long responded = 0;
    long long keyboard = 0;
    std::vector<RunningApplication> fallback;
    std::vector<std::string> notClosed;
    for (const auto& app : apps) {
        const auto it = before.find(app.pid);
        if (it == before.end()) continue;
        const auto after = static_cast<long long>(onScreenAXWindows(app.pid).size());
        // The difference can be negative, because closing may bring up new windows such as a save
        // prompt. Going from 3 to 4 gives -1, which sends the app to the second pass and is logged
        // as 0 closed. Going from 3 to 1 adds 2 and counts as a response, with no second pass.
        const long long gone = it->second - after;
        if (gone <= 0) {
            fallback.push_back(app);
        } else {
            closed += gone;
            ++responded;
        }
        log("关闭环境（第一遍）：" + safe(desktopName(app)) + " " + "关前 " + number(it->second) + " 个 → 关后 " +
            number(after) + " 个（关掉 " + number(std::max(gone, 0LL)) + " 个）");
    }
    // The chord carries no target app, so the app has to be brought to the front and given a
    // moment to take the focus before the key is pressed.
    for (const auto& app : fallback) {
        (void)env_.workspace->activateApplication(app.pid);
        sleep(kActivateWait);
        press(13, kCommand, "⌘W");
        sleep(kAfterCommandW);
        // Compares with the count taken before the first pass, so a window that was merely slow to
        // close is counted too. Nothing is added twice, since only apps that had contributed
        // nothing reach this loop.
        const long long prior = before[app.pid];
        const auto after = static_cast<long long>(onScreenAXWindows(app.pid).size());
        const long long gone = prior - after;
        if (gone <= 0) {
            notClosed.push_back(desktopName(app));
        } else {
            closed += gone;
            ++responded;
            ++keyboard;
        }
        log("关闭环境（第二遍 ⌘W）：" + safe(desktopName(app)) + " 关前 " + number(prior) + " 个 → 关后 " +
            number(after) + " 个" + "（关掉 " + number(std::max(gone, 0LL)) + " 个）");
    }
    std::string line = "关闭环境：桌面 " + number(static_cast<long long>(apps.size())) + " 个 App —— 关掉 " +
                       number(closed) + " 个窗口" + "（" + number(responded) + " 个 App 有反应、其中 " +
                       number(keyboard) + " 个走键盘兜底）";
    if (!notClosed.empty()) line += "；关不动：" + joinedForLog(notClosed);
    log(line);
    // With nothing closed, each app that had countable windows has gone through both passes into
    // notClosed, so its size is the number of apps that did not react.
    if (closed == 0) {
        return "一个窗口都没关掉（" + number(static_cast<long long>(notClosed.size())) + " 个 App 全都没反应）—— " +
               "检查 Lumaro 的「辅助功能」权限；如果这些 App 把「关闭」做成了「最小化到托盘」，" +
               "那就是它们自己的行为，Lumaro 改不了";
    }
    std::string reply = "已关掉当前桌面上 " + number(closed) + " 个窗口（" + number(responded) + " 个 App）";
    if (keyboard > 0) reply += "，其中 " + number(keyboard) + " 个走了 ⌘W 兜底";
    if (!notClosed.empty()) reply += "；这几个没关动：" + joined(notClosed) + "（它们多半把关闭当成最小化）";
    reply += " —— App 都没有退出";
    return reply;
}

void DesktopActions::saveAndClose(const std::vector<std::string>&) {
    press(1, kCommand, "⌘S");
    // The close is queued 0.35 seconds after the save chord, and this method returns in between.
    // The weak pointer keeps the pending task from prolonging the object's life: if the object is
    // gone by then, ⌘W is not sent.
    std::weak_ptr<DesktopActions> weak = weak_from_this();
    env_.executor.mainQueue().asyncAfter(kSaveToClose, [weak] {
        if (auto self = weak.lock()) self->press(13, kCommand, "⌘W");
    });
}

std::string DesktopActions::minimizeWindowsOnCurrentDesktop() {
    const auto apps = appsWithWindowsOnCurrentDesktop();
    if (apps.empty()) return "当前桌面上没有铺开的窗口";
    auto& ax = *env_.ax;
    std::vector<std::string> names;
    for (const auto& app : apps) {
        bool any = false;
        for (const auto& window : AXSafe::elements(ax, ax.applicationElement(app.pid), "AXWindows")) {
            if (ax.setAttribute(window, "AXMinimized", platform::AttributeValue{true}) == platform::ax_error::success) {
                any = true;
            }
        }
        // One window that accepts the change is enough to list the app, so the number in the reply
        // counts apps and not windows.
        if (any) names.push_back(desktopName(app));
    }
    log("最小化桌面：" + number(static_cast<long long>(apps.size())) + " 个 App 里成功 " +
        number(static_cast<long long>(names.size())) + " 个；" + "清单：" + joinedForLog(names));
    if (names.empty()) return "一个窗口都没能最小化 —— 检查 Lumaro 的「辅助功能」权限有没有勾上";
    return "已最小化 " + number(static_cast<long long>(names.size())) + " 个 App 的窗口：" + joined(names);
}

std::string DesktopActions::hideOtherApps() {
    const auto front = env_.workspace->frontmostApplication();
    long long count = 0;
    for (const auto& app : env_.workspace->runningApplications()) {
        // The frontmost app is spared by pid. If none can be determined, that exception falls away
        // and the other two tests alone decide which apps are hidden.
        if (!app.regular || env_.workspace->isHidden(app) || (front && app.pid == front->pid)) continue;
        // Counts only requests that the workspace reports as successful, so apps that refuse do
        // not show up in the reply.
        if (env_.workspace->hide(app)) ++count;
    }
    log("隐藏其他：已隐藏 " + number(count) + " 个 App（前台 pid " + (front ? number(front->pid) : std::string("无")) +
        "）");
    if (count == 0) return "没有别的应用需要隐藏";
    return "已隐藏其他 " + number(count) + " 个应用";
}

// Tries the normal eject on each external volume, then the command-line tool on those still
// mounted. Success is read from the mount list afterwards, not from the return values of the
// attempts.
std::string DesktopActions::ejectExternalVolumes() {
    const auto volumes = env_.volumes ? env_.volumes->mountedVolumes() : std::nullopt;
    if (!volumes) return "读不到已挂载的宗卷列表";
    // The volumes object can be used without a check from here on: a null one produced an empty
    // optional above and has already returned.
    const std::string own = env_.volumes->ownPath();
    std::vector<platform::MountedVolume> candidates;
    std::vector<std::string> ownNames;
    for (const auto& volume : *volumes) {
        if (volume.internal) continue;
        const std::string& name = volume.name;
        // Within the folder: "/media/u/Data" does not hold "/media/u/DataX/...".
        const std::string folder = volume.path.ends_with('/') ? volume.path : volume.path + "/";
        // With an own path of "/media/u/Data/app", the volume "/media/u/Data" is skipped because
        // the path begins with "/media/u/Data/". An empty own path matches nothing; without that
        // guard it could only be compared, never found inside a folder.
        if (!own.empty() && (own == volume.path || own.starts_with(folder))) {
            ownNames.push_back(name);
        } else {
            candidates.push_back(volume);
        }
    }
    std::vector<std::string> candidateNames;
    for (const auto& c : candidates) candidateNames.push_back(c.name);
    log("弹出磁盘：候选 " + number(static_cast<long long>(candidates.size())) + " 块（" + joinedForLog(candidateNames) +
        "），" + "跳过自己所在的 " + number(static_cast<long long>(ownNames.size())) + " 块（" +
        joinedForLog(ownNames) + "）");
    if (candidates.empty()) {
        if (ownNames.empty()) return "没有可弹出的外置磁盘";
        return "没有可弹出的外置磁盘 —— 只找到自己所在的「" + joined(ownNames) + "」，已跳过";
    }
    for (const auto& c : candidates) {
        // An error is logged and the loop goes on, so one busy volume does not keep the others
        // from being tried.
        if (auto error = env_.volumes->eject(c)) {
            log("弹出磁盘：「" + LumaroGestureLog::escaped(c.name) + "」NSWorkspace 抛错 —— " +
                LumaroGestureLog::escaped(*error));
        }
    }
    // Reads the mount list afresh on each call and matches by path, so two volumes that share a
    // name are kept apart.
    const auto stillMounted = [&] {
        std::vector<platform::MountedVolume> out;
        const auto now = env_.volumes->mountedVolumes().value_or(std::vector<platform::MountedVolume>{});
        for (const auto& c : candidates) {
            if (std::any_of(now.begin(), now.end(), [&](const auto& v) { return v.path == c.path; })) out.push_back(c);
        }
        return out;
    };
    std::vector<platform::MountedVolume> failed;
    const auto mounted = stillMounted();
    if (!mounted.empty()) {
        for (const auto& c : mounted) {
            // Without a process runner the outcome is -1 with a start-failure text, which is
            // logged like a real exit code. Each volume has its own 6-second limit, so several
            // stuck ones add up.
            const auto [status, output] = env_.runProcess ? env_.runProcess(kEjectTool, {c.path}, kEjectFallbackTimeout)
                                                          : Outcome{-1, "启动失败：" + std::string(kEjectTool)};
            log("弹出磁盘：「" + LumaroGestureLog::escaped(c.name) + "」diskutil 兜底 退出码 " + number(status) +
                " —— " + LumaroGestureLog::escaped(replacedNewlines(output), 1024));
        }
        // Checked again only after the fallback ran. If nothing was left mounted before it, failed
        // stays empty and all candidates count as ejected.
        failed = stillMounted();
    }
    std::vector<std::string> ejectedNames;
    std::vector<std::string> failedNames;
    for (const auto& c : candidates) {
        const bool didFail = std::any_of(failed.begin(), failed.end(), [&](const auto& f) { return f.path == c.path; });
        (didFail ? failedNames : ejectedNames).push_back(c.name);
    }
    log("弹出磁盘：完成 " + number(static_cast<long long>(ejectedNames.size())) + " 块（" + joinedForLog(ejectedNames) +
        "）；" + "仍在挂载 " + number(static_cast<long long>(failedNames.size())) + " 块（" +
        joinedForLog(failedNames) + "）");
    std::string reply;
    if (!ejectedNames.empty()) {
        reply = "已弹出 " + number(static_cast<long long>(ejectedNames.size())) + " 块：" + joined(ejectedNames);
        if (!failedNames.empty()) reply += "；这几块没弹动：" + joined(failedNames) + "（有占用时会失败）";
    } else {
        reply = "一块都没弹掉（" + joined(failedNames) + "）—— " +
                "多半是有文件正被打开、或访达窗口正停在它上面；关掉再试一次";
    }
    if (!ownNames.empty()) reply += "；自己所在的「" + joined(ownNames) + "」已跳过";
    return reply;
}

std::string DesktopActions::quitAppsOnCurrentDesktop() {
    const auto apps = appsWithWindowsOnCurrentDesktop();
    if (apps.empty()) return "当前桌面上没有铺开的窗口";
    std::vector<RunningApplication> targets;
    std::vector<std::string> spared;
    for (const auto& app : apps) {
        if (app.pid == env_.ownPID) continue;
        // This app is set aside rather than quit, but its name is kept so that the reply can say
        // it was skipped.
        if (app.bundleID == kFinderBundleID) {
            spared.push_back(desktopName(app));
        } else {
            targets.push_back(app);
        }
    }
    if (targets.empty()) {
        std::string reply = "当前桌面上没有可以退出的 App";
        if (!spared.empty()) reply += "（只有 " + joined(spared) + "，它不动）";
        return reply;
    }
    // A quit request only: an app that asks to save keeps running.
    for (const auto& app : targets) (void)env_.workspace->terminate(app);
    // Starts with all targets and shrinks as apps end. The check comes before the time test, so it
    // runs at least once, and the loop stops early when nothing is left; otherwise it gives up
    // after about 2 seconds, polling every 0.1. With three targets and one waiting on a save
    // prompt, the reply reports two as quit and one as still running.
    std::vector<RunningApplication> left = targets;
    const double deadline = env_.clock.uptime() + kQuitWait;
    while (true) {
        std::erase_if(left, [&](const RunningApplication& app) { return env_.workspace->isTerminated(app); });
        if (left.empty() || env_.clock.uptime() >= deadline) break;
        sleep(kPoll);
    }
    std::vector<std::string> quit;
    std::vector<std::string> running;
    for (const auto& app : targets) {
        const bool stays = std::any_of(left.begin(), left.end(), [&](const auto& l) { return l.pid == app.pid; });
        (stays ? running : quit).push_back(desktopName(app));
    }
    log("退出桌面 App：请求 " + number(static_cast<long long>(targets.size())) + " 个 —— 已退 " +
        number(static_cast<long long>(quit.size())) + "（" + joinedForLog(quit) + "）；未退 " +
        number(static_cast<long long>(running.size())) + "（" + joinedForLog(running) + "）");
    std::string reply = quit.empty() ? std::string("一个都没退成")
                                     : "已退出 " + number(static_cast<long long>(quit.size())) + " 个：" + joined(quit);
    if (!running.empty()) reply += "；这几个还没退：" + joined(running) + "（多半在等你确认保存）";
    if (!spared.empty()) reply += "；" + joined(spared) + " 跳过";
    return reply;
}

std::string DesktopActions::shareSelectedFiles() {
    // No file manager's selection is read on this desktop.
    return "访达里没有选中文件（先在访达里选几个，再点这一条）";
}

// Merges the three mode lists, keeping the first occurrence of each name. Lists of A, B for work
// and B, C for study, with none stored for entertain, give A, B, C.
std::vector<std::string> DesktopActions::allModeApps() {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const char* key : {"work", "study", "entertain"}) {
        const auto list = env_.appList ? env_.appList(key) : std::nullopt;
        if (!list) continue;
        for (const auto& name : *list) {
            if (seen.insert(name).second) out.push_back(name);
        }
    }
    return out;
}

void DesktopActions::arrangeMode(const std::vector<std::string>& apps, const std::string& label) {
    // The cells are worked out before the work is queued, one list for the whole run, so app
    // number i belongs to cell number i throughout.
    const platform::Rect frame = env_.tiler->visibleFrameForLayout();
    const auto cells = ModeLayout::rects(static_cast<int>(apps.size()), frame, 0);
    log("模式布置：" + safe(label) + " 开始 —— 清单 [" + joinedForLog(apps) + "]，" + "画布 " + whole(frame.width) +
        "×" + whole(frame.height) + "，" + number(static_cast<long long>(cells.size())) + " 个格位");
    std::weak_ptr<DesktopActions> weak = weak_from_this();
    // The task owns copies of the list, label and cells, because the caller's references may be
    // gone when it runs. Once started, the locked pointer keeps the object alive until the
    // arrangement is finished.
    env_.executor.globalQueue(platform::Priority::userInitiated).async([weak, apps, label, cells] {
        if (auto self = weak.lock()) self->arrangeInBackground(apps, label, cells);
    });
}

// The order matters: clear the desktop, let it settle, start all the apps, and only then wait for
// and place them one at a time. Starting them together lets their launch times overlap instead of
// adding up.
void DesktopActions::arrangeInBackground(const std::vector<std::string>& apps, const std::string& label,
                                         const std::vector<platform::Rect>& cells) {
    log("模式布置：清场 —— " + LumaroGestureLog::escaped(minimizeWindowsOnCurrentDesktop(), 4096));
    sleep(kClearSettle);
    // Each name is stored with its original index, so a dropped entry does not shift the rest: A,
    // an empty name and C over three cells become (0, A) and (2, C), and the middle cell stays
    // free.
    std::vector<std::pair<size_t, std::string>> slots;
    for (size_t i = 0; i < apps.size(); ++i) {
        if (i < cells.size() && !apps[i].empty()) slots.emplace_back(i, apps[i]);
    }
    std::vector<std::pair<size_t, std::string>> opened;
    for (const auto& slot : slots) {
        if (auto reason = openApp(slot.second)) {
            log("模式布置：" + safe(slot.second) + " 打开失败 —— " + LumaroGestureLog::escaped(*reason, 2048));
        } else {
            opened.push_back(slot);
        }
    }
    log("模式布置：已发起 " + number(static_cast<long long>(opened.size())) + "/" +
        number(static_cast<long long>(slots.size())) + " 个 App 的启动");
    auto& ax = *env_.ax;
    for (const auto& [index, name] : opened) {
        // A launch that was accepted may take a while to show a process. If none appears in time,
        // this cell is left empty and the next app is handled.
        const auto app = waitForApp(name, kAppWait);
        if (!app) {
            log("模式布置：" + safe(name) + " 启动后没找到进程，跳过这一格");
            continue;
        }
        long long restored = 0;
        // An app that was already running had its windows minimized by the clearing step above, so
        // they have to be brought back before one can be tiled.
        for (const auto& window : AXSafe::elements(ax, ax.applicationElement(app->pid), "AXWindows")) {
            if (ax.setAttribute(window, "AXMinimized", platform::AttributeValue{false}) ==
                platform::ax_error::success) {
                ++restored;
            }
        }
        if (restored > 0) log("模式布置：" + safe(name) + " 有 " + number(restored) + " 个窗口被最小化，已放回桌面");
        // The wait reports no result: tiling is attempted after it even when no window was seen in
        // time.
        waitForWindow(*app, kWindowWait);
        (void)env_.tiler->tileApp(*app, cells[index], name);
    }
    log("模式布置：" + safe(label) + " 完成");
}

// Goes from the cheapest way to the most indirect: open by the given name, then find an identifier
// through the installed apps' shown names, then through the running apps, and open by that
// identifier.
std::optional<std::string> DesktopActions::openApp(const std::string& name) {
    const std::string notFound = "找不到名为「" + name + "」的 App（既不在已安装清单里，也不在运行中）";
    if (env_.openByName && env_.openByName(name).first == 0) return std::nullopt;
    if (name.empty()) return notFound;
    std::optional<std::string> identifier;
    {
        // The lock covers both the refresh and the lookup, since arrangements on a global queue
        // may overlap. The identifier is copied out, so the lock is released before an app is
        // opened.
        std::lock_guard guard(nameMapLock_);
        const double now = env_.clock.uptime();
        // The map is reused for 120 seconds: filled at uptime 300, it still serves at 420 and is
        // rebuilt after that. An empty map is rebuilt on the next call whatever its age.
        if (appNameMap_.empty() || now - appNameMapAt_ > kNameMapTTL) {
            appNameMap_.clear();
            if (env_.installedApps) {
                // When two installed apps share a shown name, the first one listed keeps it,
                // because try_emplace leaves an existing entry alone.
                for (const auto& [bundleID, shown] : env_.installedApps()) appNameMap_.try_emplace(shown, bundleID);
            }
            appNameMapAt_ = now;
        }
        if (auto it = appNameMap_.find(name); it != appNameMap_.end()) identifier = it->second;
    }
    if (!identifier) {
        for (const auto& app : env_.workspace->runningApplications()) {
            if (env_.workspace->isTerminated(app) || app.name != name) continue;
            identifier = app.bundleID;
            break;
        }
    }
    // A running app may match by name and yet have an empty identifier; that is answered like no
    // match, as there would be nothing to open.
    if (!identifier || identifier->empty()) return notFound;
    const auto [status, output] = env_.openByID ? env_.openByID(*identifier) : Outcome{-1, "没有启动器"};
    if (status != 0) {
        return "「" + name + "」找到了（" + *identifier + "）但打开失败" + "（exit " + number(status) + "）：" +
               std::string(platform::trimmingWhiteSpace(output));
    }
    log("模式布置：" + safe(name) + " 由显示名反查到 " + safe(*identifier) + "，已用 open -b 打开");
    return std::nullopt;
}

// Looks only at regular apps that have not ended, and takes the first match. Unlike the scan in
// openApp it also accepts the identifier, so a list entry may use either form.
std::optional<RunningApplication> DesktopActions::runningApp(const std::string& name) {
    for (const auto& app : env_.workspace->runningApplications()) {
        if (!app.regular || env_.workspace->isTerminated(app)) continue;
        // The bundle ID (WM_CLASS here) stands for the bundle's file name.
        if (app.name == name || app.bundleID == name) return app;
    }
    return std::nullopt;
}

std::optional<RunningApplication> DesktopActions::waitForApp(const std::string& name, double timeout) {
    const double deadline = env_.clock.uptime() + timeout;
    while (env_.clock.uptime() < deadline) {
        if (auto app = runningApp(name)) return app;
        sleep(kPoll);
    }
    // One last look after the deadline catches an app that appeared during the final sleep, and
    // makes a timeout of zero still check once.
    return runningApp(name);
}

// Returns as soon as the tiler sees a window, or quietly when time runs out; the caller cannot
// tell the two apart.
void DesktopActions::waitForWindow(const RunningApplication& app, double timeout) {
    const double deadline = env_.clock.uptime() + timeout;
    while (env_.clock.uptime() < deadline) {
        if (env_.tiler->hasWindow(app)) return;
        sleep(kPoll);
    }
}
