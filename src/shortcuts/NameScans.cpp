/*
 * Gathers names in two blocking calls and wraps each in an asynchronous form. The asynchronous
 * forms run the blocking ones on the object's own serial queue, so scans asked for together run
 * one after the other, and then post the result to the main queue. A source that is not set adds
 * no names, and a failed listing is logged and gives an empty list.
 */
#include "shortcuts/NameScans.h"

#include <algorithm>
#include <set>

#include "core/log/LumaroGestureLog.h"
#include "platform/UnicodeText.h"

// The constructor is private so that objects come from here, owned by a shared_ptr: the
// asynchronous calls use shared_from_this, which throws without such an owner.
std::shared_ptr<ShortcutNameScans> ShortcutNameScans::make(Environment environment) {
    return std::shared_ptr<ShortcutNameScans>(new ShortcutNameScans(std::move(environment)));
}

// queue_ is made from env_, as the parameter has already been moved from; env_ must stay declared
// before queue_.
ShortcutNameScans::ShortcutNameScans(Environment environment)
    : env_(std::move(environment)), queue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::utility)) {}

std::vector<std::string> ShortcutNameScans::installedAppNames() const {
    std::set<std::string> names;
    if (env_.workspace) {
        for (const auto& app : env_.workspace->runningApplications()) {
            if (app.regular && !app.name.empty()) names.insert(app.name);
        }
    }
    if (env_.installedAppNames) {
        for (auto& name : env_.installedAppNames()) {
            if (!name.empty()) names.insert(std::move(name));
        }
    }
    // The set has dropped repeats and left byte order, which the stable sort keeps for names that
    // compare equal.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return platform::localizedStandardCompare(a, b) < 0;
    });
    return sorted;
}

std::vector<std::string> ShortcutNameScans::systemShortcutNames() const {
    if (!env_.runProcess) return {};
    auto [status, output] = env_.runProcess("/usr/bin/shortcuts", {"list"}, env_.listTimeout);
    std::vector<std::string> names;
    if (status == 0) {
        size_t start = 0;
        // For "A\nB\n" the pieces start at 0, 2 and 4; the last is empty and skipped, then start =
        // 5 ends the loop.
        while (start <= output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            std::string_view piece = std::string_view(output).substr(start, end - start);
            const auto first = piece.find_first_not_of(" \t");
            if (first != std::string_view::npos) {
                const auto last = piece.find_last_not_of(" \t");
                names.emplace_back(piece.substr(first, last - first + 1));
            }
            start = end + 1;
        }
    } else if (status == -2) {
        LumaroGestureLog::write(
            "快捷指令中心：`shortcuts list` 15 秒未返回，已中止（多半是系统自动化权限弹窗在等确认）", false);
    } else {
        LumaroGestureLog::write("快捷指令中心：`shortcuts list` 退出码 " + std::to_string(status) + "（" +
                                    (output.empty() ? std::string("无输出") : LumaroGestureLog::escaped(output)) + ")",
                                false);
    }
    return names;
}

void ShortcutNameScans::installedAppNamesAsync(Completion completion) {
    // The captured self keeps the object alive until the queued scan has run.
    queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        auto names = self->installedAppNames();
        self->env_.executor.mainQueue().async(
            [completion = std::move(completion), names = std::move(names)]() mutable { completion(std::move(names)); });
    });
}

void ShortcutNameScans::systemShortcutNamesAsync(Completion completion) {
    queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        auto names = self->systemShortcutNames();
        self->env_.executor.mainQueue().async(
            [completion = std::move(completion), names = std::move(names)]() mutable { completion(std::move(names)); });
    });
}
