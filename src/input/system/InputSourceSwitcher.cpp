/*
 * Switches the keyboard between an ASCII-capable input source and one that is not, and reports on
 * the current source. `toggle` picks a target, selects it directly and, if the current source does
 * not change in time, posts Control-Space as a second try. Both tries are judged by reading the
 * current source back, not by what the calls return.
 */
#include "input/system/InputSourceSwitcher.h"

#include <cstdio>
#include <optional>

#include "core/log/LumaroGestureLog.h"
#include "platform/PointerEvents.h"

namespace {
// Ten checks with 0.01 s between them bound each wait to about 0.1 s, so a `toggle` in which both
// tries fail sleeps for about 0.2 s.
constexpr int kWaitChecks = 10;
constexpr double kWaitStep = 0.01;
constexpr uint16_t kSpaceKeyCode = 49;
}  // namespace

void InputSourceSwitcher::log(const std::string& text) {
    std::printf("[Lumaro][InputSource] %s\n", text.c_str());
    std::fflush(stdout);
    LumaroGestureLog::write("输入法：" + text);
}

// Checks before it sleeps, so a switch that is already done costs no delay. With no `sleep` set
// the ten checks run back to back.
bool InputSourceSwitcher::waitForCurrentSource(const std::string& id) {
    for (int i = 0; i < kWaitChecks; ++i) {
        if (env_.sources.currentSourceID() == id) return true;
        if (env_.sleep) env_.sleep(kWaitStep);
    }
    return false;
}

bool InputSourceSwitcher::toggle() {
    const std::string from = env_.sources.currentSourceID().value_or("?");
    std::vector<platform::InputSourceDescription> candidates;
    for (auto& source : env_.sources.enabledKeyboardSources()) {
        if (source.selectable) candidates.push_back(std::move(source));
    }

    const std::optional<std::string> current = env_.sources.currentSourceID();
    // `target` and `here` point into `candidates`, which must not change from here on.
    const platform::InputSourceDescription* target = nullptr;
    if (!candidates.empty()) {
        const platform::InputSourceDescription* here = nullptr;
        if (current) {
            for (const auto& c : candidates) {
                if (c.id == *current) {
                    here = &c;
                    break;
                }
            }
        }
        // An ASCII-capable current source asks for one that is not, and the reverse. When the
        // current source is unknown or not among the candidates, an ASCII-capable one is wanted.
        const bool wantASCII = !(here != nullptr && here->isASCIICapable);
        for (const auto& c : candidates) {
            if (c.isASCIICapable == wantASCII) {
                target = &c;
                break;
            }
        }
        // With all candidates of one kind, the first that is not current is taken. If the current
        // source is the only candidate, there is no target.
        if (target == nullptr) {
            for (const auto& c : candidates) {
                if (!current || c.id != *current) {
                    target = &c;
                    break;
                }
            }
        }
    }
    if (target == nullptr) {
        log("找不到可切换的目标输入源（当前=" + from + "）——" +
            "请确认 系统设置 → 键盘 → 输入法 里同时启用了英文与中文");
        return false;
    }

    // The status is only logged; the wait below decides whether the switch worked.
    const int status = env_.sources.select(target->id);
    if (waitForCurrentSource(target->id)) {
        log("TIS 切换成功：" + from + " → " + target->id);
        return true;
    }
    // An empty `isTrusted` counts as not trusted, so no keys are posted.
    if (!env_.isTrusted || !env_.isTrusted()) {
        log("TIS 未生效（status=" + std::to_string(status) + "），且未获辅助功能授权，无法回退 ⌃Space");
        return false;
    }
    log("TIS 未生效（status=" + std::to_string(status) + "），回退注入 ⌃Space");
    // Key down carries the Control flag and key up clears it; the pair must stay together and in
    // this order, or Space would be left held.
    env_.keys.post({kSpaceKeyCode, true, platform::ModifierFlag::control, platform::EventSourceKind::none});
    env_.keys.post({kSpaceKeyCode, false, 0, platform::EventSourceKind::none});
    if (waitForCurrentSource(target->id)) {
        log("⌃Space 兜底生效：" + from + " → " + target->id);
        return true;
    }
    log("两条通道都没能切换输入源（TIS status=" + std::to_string(status) + "；⌃Space 无响应）。" + "当前仍为 " +
        env_.sources.currentSourceID().value_or("?"));
    return false;
}

// Searches all enabled sources, selectable or not. The flag is true for a source that is not
// ASCII-capable; with no match the result is false and "?".
InputSourceInfo InputSourceSwitcher::currentInputSourceInfo() {
    const std::string current = env_.sources.currentSourceID().value_or("");
    for (const auto& source : env_.sources.enabledKeyboardSources()) {
        if (source.id == current) return InputSourceInfo{!source.isASCIICapable, source.name};
    }
    return InputSourceInfo{false, "?"};
}

std::vector<std::tuple<std::string, bool, bool>> InputSourceSwitcher::snapshot() {
    const auto current = env_.sources.currentSourceID();
    std::vector<std::tuple<std::string, bool, bool>> out;
    for (const auto& source : env_.sources.enabledKeyboardSources()) {
        // When the current source is unknown, no entry is marked as current.
        out.emplace_back(source.name, source.isASCIICapable, current && source.id == *current);
    }
    return out;
}
