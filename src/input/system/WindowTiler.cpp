/*
 * Places windows by writing position and size attributes, then reads the frame back to judge and
 * log whether the app accepted it. Tiling runs in a fixed order: pick a window, leave full screen,
 * set the frame, compare. Closing and minimising press the title-bar button, with a posted key
 * chord when the window has none. The second service posts an arrow-key chord and gathers window
 * counts for its log line; those counts do not affect what it posts or returns.
 */
#include "input/system/WindowTiler.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <variant>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"

using platform::AccessibleElement;
using platform::Rect;

namespace {

constexpr uint64_t kCommand = 0x100000;
constexpr Rect kNoScreenArea{0, 0, 1920, 1080};

// The bounds are inclusive. For a target x of 0 and width of 960, a window at x 2 and 956 wide
// matches, while x 3 or width 955 does not.
bool matches(const Rect& got, const Rect& target) {
    return std::fabs(got.x - target.x) <= WindowTiler::kPositionTolerance &&
           std::fabs(got.y - target.y) <= WindowTiler::kPositionTolerance &&
           std::fabs(got.width - target.width) <= WindowTiler::kSizeTolerance &&
           std::fabs(got.height - target.height) <= WindowTiler::kSizeTolerance;
}

std::string whole(double v) {
    // Converting NaN or an infinity to an integer is undefined, so these print as 0.
    if (!std::isfinite(v)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

}  // namespace

std::string WindowTiler::describe(const Rect& r) {
    std::string text = "(";
    text.append(whole(r.x)).append(",").append(whole(r.y)).append(" ").append(whole(r.width)).append("×");
    text.append(whole(r.height)).push_back(')');
    return text;
}

std::optional<WindowTiler::Context> WindowTiler::frontWindowContext() {
    if (!env_.isProcessTrusted || !env_.isProcessTrusted()) {
        LumaroGestureLog::write("触控栏窗口：没有辅助功能授权，无法操作窗口");
        return std::nullopt;
    }
    const auto front = env_.workspace.frontmostApplication();
    if (!front) return std::nullopt;
    const auto app = env_.ax.applicationElement(front->pid);
    if (auto focused = AXSafe::element(env_.ax, app, "AXFocusedWindow")) return Context{app, *focused};
    // Without a readable focused window, the first entry of the app's window list stands in.
    if (auto list = AXSafe::raw(env_.ax, app, "AXWindows")) {
        if (const auto* windows = std::get_if<std::vector<AccessibleElement>>(&*list); windows && !windows->empty()) {
            return Context{app, windows->front()};
        }
    }
    return std::nullopt;
}

std::optional<WindowTiler::Context> WindowTiler::windowContext(const platform::RunningApplication& running) {
    if (!env_.isProcessTrusted || !env_.isProcessTrusted()) {
        LumaroGestureLog::write("模式布置：没有辅助功能授权，无法摆窗口");
        return std::nullopt;
    }
    const auto app = env_.ax.applicationElement(running.pid);
    const auto windows = AXSafe::elements(env_.ax, app, "AXWindows");
    if (windows.empty()) return std::nullopt;
    // Takes the first window not reported as minimised; a missing or non-boolean flag counts as
    // not minimised. For flags true, absent, false the second window is taken.
    for (const auto& window : windows) {
        const auto minimized = AXSafe::raw(env_.ax, window, "AXMinimized");
        const auto* flag = minimized ? std::get_if<bool>(&*minimized) : nullptr;
        if (flag == nullptr || !*flag) return Context{app, window};
    }
    // With every window minimised the first is returned, so hasWindow is true for such an app too.
    return Context{app, windows.front()};
}

Rect WindowTiler::visibleFrameForLayout() {
    // Global top-left coordinates throughout, so a tile lands on the main display wherever the
    // other screens are.
    return env_.windows.mainUsableArea().value_or(kNoScreenArea);
}

void WindowTiler::exitFullScreenIfNeeded(AccessibleElement window) {
    const auto full = AXSafe::raw(env_.ax, window, "AXFullScreen");
    const auto* flag = full ? std::get_if<bool>(&*full) : nullptr;
    if (flag == nullptr || !*flag) return;
    (void)env_.ax.setAttribute(window, "AXFullScreen", platform::AttributeValue{false});
    // The wait gives the full-screen exit time to finish before setFrame runs; a resize sent
    // during the transition could be overridden. With no sleep function the caller goes straight
    // on.
    if (env_.sleep) env_.sleep(kFullScreenExitWait);
    LumaroGestureLog::write("触控栏窗口：目标窗口处于全屏，已先退出全屏");
}

// The position is written twice because the size change in between can shift the window, while the
// first move makes room for the new size. Results are ignored here; callers learn the outcome by
// reading the frame.
void WindowTiler::setFrame(AccessibleElement window, const Rect& r) {
    const platform::Point origin{r.x, r.y};
    (void)env_.ax.setAttribute(window, "AXPosition", platform::AttributeValue{origin});
    (void)env_.ax.setAttribute(window, "AXSize", platform::AttributeValue{platform::Size{r.width, r.height}});
    (void)env_.ax.setAttribute(window, "AXPosition", platform::AttributeValue{origin});
}

// Empty unless both attributes can be read and hold the expected types, so callers do not compare
// a partial frame.
std::optional<Rect> WindowTiler::frame(AccessibleElement window) {
    const auto position = AXSafe::value(env_.ax, window, "AXPosition");
    const auto size = AXSafe::value(env_.ax, window, "AXSize");
    if (!position || !size) return std::nullopt;
    const auto* p = std::get_if<platform::Point>(&*position);
    const auto* s = std::get_if<platform::Size>(&*size);
    if (p == nullptr || s == nullptr) return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

bool WindowTiler::tile(TileAction action) {
    const auto context = frontWindowContext();
    if (!context) {
        LumaroGestureLog::write("触控栏窗口：找不到可操作的前台窗口（未授权 / 没有窗口）");
        return false;
    }
    const Rect target = rect(action, visibleFrameForLayout());
    exitFullScreenIfNeeded(context->window);
    setFrame(context->window, target);
    const auto got = frame(context->window);
    // A frame that cannot be read back counts as success and logs nothing here, since there is no
    // evidence that the app refused.
    if (!got) return true;
    if (matches(*got, target)) {
        LumaroGestureLog::write("触控栏窗口：" + displayName(action) + " 已应用 " + describe(target));
        return true;
    }
    LumaroGestureLog::write("触控栏窗口：" + displayName(action) + " 目标 " + describe(target) + " 实际 " +
                            describe(*got) + "（App 可能限制了窗口尺寸）");
    return false;
}

// Follows the same steps as tile, but for the given app's window and a target chosen by the
// caller. The app is not brought to the front here.
bool WindowTiler::tileApp(const platform::RunningApplication& app, Rect target, const std::string& label) {
    const auto context = windowContext(app);
    if (!context) {
        LumaroGestureLog::write("模式布置：" + label + " 找不到可摆的窗口（未启动 / 没有窗口 / 未授权）");
        return false;
    }
    exitFullScreenIfNeeded(context->window);
    setFrame(context->window, target);
    const auto got = frame(context->window);
    if (!got) return true;
    if (matches(*got, target)) {
        LumaroGestureLog::write("模式布置：" + label + " 已铺到 " + describe(target));
        return true;
    }
    LumaroGestureLog::write("模式布置：" + label + " 目标 " + describe(target) + " 实际 " + describe(*got) +
                            "（App 可能限制了最小尺寸）");
    return false;
}

// Also false, with a log line, when accessibility is not granted.
bool WindowTiler::hasWindow(const platform::RunningApplication& app) { return windowContext(app).has_value(); }

bool WindowTiler::closeFrontWindow() { return pressButton(true); }

bool WindowTiler::minimizeFrontWindow() { return pressButton(false); }

bool WindowTiler::pressButton(bool close) {
    const auto context = frontWindowContext();
    if (!context) {
        LumaroGestureLog::write(close ? "触控栏窗口：找不到可关闭的前台窗口" : "触控栏窗口：找不到可最小化的前台窗口");
        return false;
    }
    // A button that exists settles the result: if pressing it fails, the method returns false
    // without trying the keys.
    if (auto button = AXSafe::element(env_.ax, context->window, close ? "AXCloseButton" : "AXMinimizeButton")) {
        const bool pressed = env_.ax.performAction(*button, "AXPress") == platform::ax_error::success;
        LumaroGestureLog::write(std::string(close ? "触控栏窗口：关闭按钮" : "触控栏窗口：最小化按钮") +
                                (pressed ? "已按下" : "按不动"));
        return pressed;
    }
    LumaroGestureLog::write(close ? "触控栏窗口：这个窗口没有关闭按钮，改用 ⌘W"
                                  : "触控栏窗口：这个窗口没有最小化按钮，改用 ⌘M");
    const uint16_t key = close ? 13 : 46;
    // The key-up follows an accepted key-down and carries no flags; true means both posts
    // succeeded.
    if (!env_.keys.post({key, true, kCommand, platform::EventSourceKind::none})) return false;
    return env_.keys.post({key, false, 0, platform::EventSourceKind::none});
}

namespace {

std::string arrowOf(uint16_t key) {
    switch (key) {
        case 123:
            return "←";
        case 124:
            return "→";
        case 125:
            return "↓";
        case 126:
            return "↑";
        // Other codes show their low byte in hex, so 300 (0x12C) gives 0x2C; four characters and
        // the terminator fit the buffer.
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(key & 0xFF));
            return text;
        }
    }
}

}  // namespace

bool WindowExposeService::expose(WindowExposeAction action) {
    const auto key = controlArrowKeyCode(action);
    if (!key) {
        LumaroGestureLog::write("窗口管理：跳过 " + displayName(action) + "（无可用键码）");
        return false;
    }
    std::vector<std::string> notes;
    if (action == WindowExposeAction::appWindows || action == WindowExposeAction::missionControl) {
        const auto front = env_.workspace.frontmostApplication();
        // -1 stays in the log when the window list cannot be read, distinct from 0 for a list with
        // no match.
        int count = -1;
        if (front) {
            if (const auto list = env_.windows.onScreenWindows()) {
                count = 0;
                for (const auto& w : *list) {
                    // Counts the front app's windows on layer 0; an absent layer becomes -1 and is
                    // skipped, as is a window without bounds. The size test below is strict, so
                    // 120 × 300 is left out.
                    if (w.ownerPID != front->pid || w.layer.value_or(-1) != 0 || !w.bounds) continue;
                    if (w.bounds->width > 120 && w.bounds->height > 80) ++count;
                }
            }
            const std::string name = !front->name.empty() ? front->name : front->bundleID.value_or("?");
            notes.push_back("前台 " + name + " 有 " + std::to_string(count) + " 个窗口");
        }
        if (action == WindowExposeAction::appWindows) {
            if (count < 2) notes.emplace_back("只有 1 个窗口时 App Exposé **什么都不会做**（系统行为，不是故障）");
            for (const auto& app : env_.workspace.runningApplications()) {
                // An app without a bundle ID compares unequal. The loop ends at the first match,
                // so one Dock process is examined.
                if (app.bundleID != std::optional<std::string>("com.apple.dock")) continue;
                if (const auto list = env_.windows.onScreenWindows()) {
                    int dock = 0;
                    for (const auto& w : *list) {
                        if (w.ownerPID == app.pid && w.bounds && w.bounds->width > 1000 && w.bounds->height > 700) {
                            ++dock;
                        }
                    }
                    if (dock > 1) {
                        notes.push_back("Dock 全屏层 = " + std::to_string(dock) + " 个" +
                                        "（>1 时*可能*已在 Exposé，但本判据会误报；" + "以探针的窗口增删为准）");
                    }
                }
                break;
            }
        }
    }
    // The key-down decides the result; once it is accepted, the key-up's outcome is ignored.
    if (!env_.keys.post({*key, true, kExposeFlags, platform::EventSourceKind::none})) {
        LumaroGestureLog::write("窗口管理：构造 CGEvent 失败（key=" + std::to_string(*key) + "）");
        return false;
    }
    (void)env_.keys.post({*key, false, 0, platform::EventSourceKind::none});
    std::string line = "窗口管理：已注入 ⌃fn+" + arrowOf(*key) + "（" + displayName(action) + "）";
    if (!notes.empty()) {
        line += "；";
        for (size_t i = 0; i < notes.size(); ++i) line += (i ? "；" : "") + notes[i];
    }
    LumaroGestureLog::write(line);
    return true;
}
