/*
 * Answers the peer's requests from a store whose item list is merged afresh on demand from
 * presets, user items, bindings and app lists. start comes first: it loads the saved values, fills
 * gaps with defaults, saves, and builds the hotkeys. upsert and remove change the state, save it
 * and rebuild the hotkeys under one hold of lock_. Methods ending in Locked expect lock_ to be
 * held; allItems, appList, runner and an ack with items take it themselves and must be called
 * without it. Items run with the lock free, so the runner can read the store back.
 */
#include "shortcuts/ShortcutsCenterController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/UnicodeText.h"

namespace {

using Item = ShortcutsCenterItem;

// Binding and apps stay unset here; mergedLocked fills them in. The id is the tag behind
// "builtin.", so "work" becomes "builtin.work".
Item preset(const char* tag, const char* name, const char* desc, const char* symbol) {
    Item item;
    item.id = std::string("builtin.") + tag;
    item.name = name;
    item.desc = desc;
    item.kind = "builtin";
    item.symbol = symbol;
    item.builtin = tag;
    return item;
}

// Text from the peer goes through here before it is put into a log line.
std::string safe(std::string_view peerText) { return LumaroGestureLog::escaped(peerText); }

using lumaro_log::log;

std::string trimmedBlanks(std::string_view text) { return std::string(platform::trimmingBlanksAndTabs(text)); }

}  // namespace

// The order counts: the merged list begins with these, in this order, ahead of the user's items.
const std::vector<Item>& ShortcutsCenterController::presets() {
    static const std::vector<Item> list = {
        preset("work", "工作模式", "打开工作要用的几个 App，并智能铺满屏幕", "laptopcomputer"),
        preset("study", "学习模式", "打开学习要用的几个 App，并智能铺满屏幕", "book.fill"),
        preset("entertain", "娱乐模式", "打开娱乐要用的几个 App，并智能铺满屏幕", "gamecontroller.fill"),
        preset("closeEnv", "关闭环境", "关掉当前桌面上铺开的窗口（App 不退出）", "xmark"),
        preset("saveClose", "保存并关闭", "先保存（⌘S）再关窗（⌘W）", "square.and.arrow.down.fill"),
        preset("shareSelected", "选中文件分享", "把访达里选中的文件调出系统分享面板", "square.and.arrow.up"),
    };
    return list;
}

// Keyed by the full item id, unlike the app lists, which are keyed by the bare tag.
const std::map<std::string, std::string>& ShortcutsCenterController::defaultBindings() {
    static const std::map<std::string, std::string> map = {
        {"builtin.work", "⌥1"},     {"builtin.study", "⌥2"},     {"builtin.entertain", "⌥3"},
        {"builtin.closeEnv", "⌥4"}, {"builtin.saveClose", "⌥5"}, {"builtin.shareSelected", "⌥6"},
    };
    return map;
}

// saveClose and shareSelected have no entry, so unless a list was stored for them appList gives
// nullopt and the merged item an empty list.
const std::map<std::string, std::vector<std::string>>& ShortcutsCenterController::defaultAppLists() {
    static const std::map<std::string, std::vector<std::string>> map = {
        {"work", {"Xcode", "Safari", "Finder", "Terminal"}},
        {"study", {"Safari", "预览", "备忘录", "终端"}},
        {"entertain", {"Safari", "音乐", "视频"}},
        {"closeEnv", {"Xcode", "Safari", "音乐", "视频", "预览", "备忘录"}},
    };
    return map;
}

ShortcutsCenterController::ShortcutsCenterController(Environment environment) : env_(std::move(environment)) {}

void ShortcutsCenterController::setRunner(std::shared_ptr<ItemRunner> runner) {
    std::lock_guard guard(lock_);
    env_.runner = std::move(runner);
}

// Hands out a shared copy, so a run in progress keeps its runner alive even if setRunner replaces
// it, and lock_ is free while the item runs.
std::shared_ptr<ItemRunner> ShortcutsCenterController::runner() const {
    std::lock_guard guard(lock_);
    return env_.runner;
}

void ShortcutsCenterController::start() {
    size_t userCount = 0;
    {
        std::lock_guard guard(lock_);
        // A second start must stop here: loading again would append the saved user items to
        // customItems_ once more.
        if (started_) return;
        started_ = true;

        // A value that does not read is kept in a copy of the defaults file before the save
        // below writes over it; of the items, the ones that read are kept.
        const auto unreadable = [&](const char* key, std::string_view reason) {
            env_.settings.keepUnreadable(key, reason);
        };
        if (auto data = env_.settings.data(kCustomItemsKey)) {
            // With exceptions turned off, broken text gives a discarded value, which is not an
            // array and so lands in the unreadable branch.
            auto parsed = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
            if (parsed.is_array()) {
                size_t bad = 0;
                for (const auto& element : parsed) {
                    if (auto item = Item::fromJSON(element)) {
                        customItems_.push_back(std::move(*item));
                    } else {
                        ++bad;
                    }
                }
                if (bad > 0) unreadable(kCustomItemsKey, "有 " + std::to_string(bad) + " 项读不懂");
            } else {
                unreadable(kCustomItemsKey, "不是 JSON 数组");
            }
        } else if (env_.settings.contains(kCustomItemsKey)) {
            // The key exists but holds another type than data, which is different from a first
            // start, where there is nothing to keep.
            unreadable(kCustomItemsKey, "不是数据值");
        }
        // A dictionary with any entry of another type is ignored as a whole.
        if (auto dict = env_.settings.dictionary(kBindingsKey); dict && dict->is_object()) {
            // Read into a local map first, so a bad entry found halfway leaves bindings_ empty and
            // the defaults apply below.
            std::map<std::string, std::string> read;
            bool whole = true;
            for (auto it = dict->begin(); it != dict->end(); ++it) {
                if (!it.value().is_string()) {
                    whole = false;
                    break;
                }
                read[it.key()] = it.value().get<std::string>();
            }
            if (whole) {
                bindings_ = std::move(read);
            } else {
                unreadable(kBindingsKey, "有一项不是文本");
            }
        } else if (env_.settings.contains(kBindingsKey)) {
            unreadable(kBindingsKey, "不是字典");
        }
        if (auto dict = env_.settings.dictionary(kAppListsKey); dict && dict->is_object()) {
            std::map<std::string, std::vector<std::string>> read;
            bool whole = true;
            // The inner break leaves just the loop over names; the test of whole in the condition
            // is what ends the outer one.
            for (auto it = dict->begin(); it != dict->end() && whole; ++it) {
                if (!it.value().is_array()) {
                    whole = false;
                    break;
                }
                std::vector<std::string> names;
                for (const auto& name : it.value()) {
                    if (!name.is_string()) {
                        whole = false;
                        break;
                    }
                    names.push_back(name.get<std::string>());
                }
                read[it.key()] = std::move(names);
            }
            if (whole) {
                appLists_ = std::move(read);
            } else {
                unreadable(kAppListsKey, "有一项不是文本列表");
            }
        } else if (env_.settings.contains(kAppListsKey)) {
            unreadable(kAppListsKey, "不是字典");
        }
        // Default bindings come in only as a full set, when none were loaded; a single missing one
        // counts as removed and is not brought back.
        if (bindings_.empty()) bindings_ = defaultBindings();
        // Tags are filled in one by one: try_emplace leaves a stored list alone, even an empty
        // one, and adds the default for a tag without any.
        for (const auto& [tag, apps] : defaultAppLists()) appLists_.try_emplace(tag, apps);
        savePersistenceLocked();
        rebuildHotkeysLocked();
        userCount = customItems_.size();
    }
    // The count of hotkeys is right only after the rebuild above, and the count of user items was
    // copied while lock_ was held.
    log("快捷指令中心：已启动（" + std::to_string(presets().size()) + " 条内置 + " + std::to_string(userCount) +
        " 条自建，热键 " + std::to_string(env_.hotkeys ? env_.hotkeys->entryCount() : 0) + " 个）");
    if (env_.hotkeys) env_.hotkeys->installMonitors();
}

// Builds the list from copies, so callers may change or move from the result without touching the
// store. The caller holds lock_.
std::vector<Item> ShortcutsCenterController::mergedLocked() const {
    std::vector<Item> all = presets();
    all.insert(all.end(), customItems_.begin(), customItems_.end());
    for (auto& item : all) {
        auto binding = bindings_.find(item.id);
        // bindings_ alone decides the hotkey: a binding saved inside a user item is overwritten
        // here, or cleared if bindings_ has none for its id.
        item.binding = binding == bindings_.end() ? std::nullopt : std::optional(binding->second);
        // Only built-in items take their apps from appLists_; a user item keeps the list it was
        // stored with.
        if (item.kind == "builtin" && item.builtin) {
            auto list = appLists_.find(*item.builtin);
            item.apps = list == appLists_.end() ? std::vector<std::string>{} : list->second;
        }
    }
    return all;
}

std::vector<Item> ShortcutsCenterController::allItems() const {
    std::lock_guard guard(lock_);
    return mergedLocked();
}

std::optional<std::vector<std::string>> ShortcutsCenterController::appList(const std::string& tag) const {
    std::lock_guard guard(lock_);
    auto it = appLists_.find(tag);
    if (it == appLists_.end()) return std::nullopt;
    return it->second;
}

// Writes all three values whichever one changed, in the forms start reads back: the items as JSON
// text in a data value, the other two as dictionaries.
void ShortcutsCenterController::savePersistenceLocked() {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : customItems_) items.push_back(item.toJSON());
    const std::string text = items.dump();
    env_.settings.setData(kCustomItemsKey, platform::Bytes(text.begin(), text.end()));
    env_.settings.set(kBindingsKey, nlohmann::json(bindings_));
    env_.settings.set(kAppListsKey, nlohmann::json(appLists_));
}

// Runs with lock_ held, so a hotkey map must not call back into the store from rebuild; the mutex
// is not recursive and would block.
void ShortcutsCenterController::rebuildHotkeysLocked() {
    if (env_.hotkeys) env_.hotkeys->rebuild(mergedLocked());
}

void ShortcutsCenterController::reply(const ShortcutsCenterEnvelope& envelope) {
    if (env_.sendToPeer) env_.sendToPeer(LumaroMessage::shortcutsCenter(envelope));
}

// With items, the reply carries the state after the request's change, because allItems reads it at
// this point; lock_ must be free.
ShortcutsCenterEnvelope ShortcutsCenterController::ack(bool ok, std::string message, bool withItems) const {
    ShortcutsCenterEnvelope envelope;
    envelope.op = "ack";
    if (withItems) envelope.items = allItems();
    envelope.ok = ok;
    envelope.message = std::move(message);
    return envelope;
}

// Says whether a request is new and records the time only if it is, so refused repeats do not
// stretch the window. A key accepted at 10.0 is refused at 11.2 and accepted again at 11.5, since
// 1.5 is no longer below the window.
bool ShortcutsCenterController::acceptOnce(const std::string& key) {
    // The monotonic clock: a wall-clock step must neither swallow nor double a request.
    const double now = env_.clock.uptime();
    std::lock_guard guard(dedupLock_);
    if (auto it = recentOps_.find(key); it != recentOps_.end() && now - it->second < kRepeatWindow) return false;
    recentOps_[key] = now;
    // Old keys are swept only once the map passes 64 entries. Those kept are under 30 seconds old,
    // far longer than the 1.5 second window needs, so the sweep cannot let a repeat through.
    if (recentOps_.size() > kRecentOpsPruneAbove) {
        std::erase_if(recentOps_, [now](const auto& entry) { return now - entry.second >= kRecentOpsKeep; });
    }
    return true;
}

// Saves an item and returns a warning if its hotkey is already taken, else an empty string. The
// warning does not hold anything back: the binding is stored either way.
std::string ShortcutsCenterController::upsert(const Item& item) {
    std::lock_guard guard(lock_);
    if (item.kind == "builtin") {
        // For a built-in only the app list is kept, under its tag; its name, description and
        // symbol stay those of the preset. Without apps in the request the old list remains.
        if (item.builtin && item.apps) appLists_[*item.builtin] = *item.apps;
    } else {
        auto same = std::find_if(customItems_.begin(), customItems_.end(),
                                 [&](const Item& stored) { return stored.id == item.id; });
        // Replacing in place keeps the item's position in the list; an unknown id goes to the end,
        // so create and update act alike.
        if (same != customItems_.end()) {
            *same = item;
        } else {
            customItems_.push_back(item);
        }
    }
    const std::string binding = item.binding ? trimmedBlanks(*item.binding) : std::string();
    // A missing or blank binding removes the hotkey, so an update that leaves the field out clears
    // it.
    if (binding.empty()) {
        bindings_.erase(item.id);
    } else {
        bindings_[item.id] = binding;
    }
    std::string warning;
    if (!binding.empty()) {
        // The first other id in map order with the same text is named. Giving a user item "⌥1"
        // while builtin.work holds it names 「工作模式」; an id that matches no preset or user item is
        // shown as it is.
        for (const auto& [otherID, text] : bindings_) {
            if (otherID == item.id || text != binding) continue;
            std::string otherName = otherID;
            bool named = false;
            for (const auto& p : presets()) {
                if (p.id == otherID) {
                    otherName = p.name;
                    named = true;
                    break;
                }
            }
            if (!named) {
                for (const auto& u : customItems_) {
                    if (u.id == otherID) {
                        otherName = u.name;
                        break;
                    }
                }
            }
            warning = "⚠️ " + binding + " 已经是「" + otherName + "」的快捷键了 —— 下按时只会跑靠前的那条。";
            break;
        }
    }
    savePersistenceLocked();
    rebuildHotkeysLocked();
    return warning;
}

// A preset's id matches no user item, so only its binding goes. An unknown id changes nothing,
// though the values are still saved and the hotkeys rebuilt.
void ShortcutsCenterController::remove(const std::string& id) {
    std::lock_guard guard(lock_);
    std::erase_if(customItems_, [&](const Item& item) { return item.id == id; });
    bindings_.erase(id);
    savePersistenceLocked();
    rebuildHotkeysLocked();
}

// Each operation has its own branch that ends in a return; whatever falls through to the end is
// answered as unknown.
void ShortcutsCenterController::handle(const ShortcutsCenterEnvelope& request) {
    const std::string& op = request.op;
    if (op == "list") {
        ShortcutsCenterEnvelope answer;
        answer.op = "list";
        answer.items = allItems();
        reply(answer);
        return;
    }
    if (op == "run") {
        std::optional<Item> found;
        if (request.id) {
            for (auto& item : allItems()) {
                if (item.id == *request.id) {
                    // allItems returned a copy, so moving the item out leaves the store as it was.
                    found = std::move(item);
                    break;
                }
            }
        }
        if (!found) {
            log("快捷指令中心：run 找不到 id=" + (request.id ? safe(*request.id) : std::string("-")) +
                "（iPad 面板上有，Mac 侧没有）");
            reply(ack(false, "找不到这条指令", true));
            return;
        }
        // found is set only when request.id holds a value, so it can be read here. The time is
        // recorded before the run, so the window counts from its start.
        if (!acceptOnce("run|" + *request.id)) {
            log("快捷指令中心：run「" + safe(found->name) + "」重复请求已忽略（1.5s 内）");
            // A repeat is answered with ok = true and the usual success text, as the first request
            // was accepted.
            reply(ack(true, LMFormat("已执行「%@」", {found->name}), true));
            return;
        }
        auto runner = this->runner();
        std::string text = runner ? runner->runItem(*found) : std::string();
        log("快捷指令中心：run 完成「" + safe(found->name) + "」（kind=" + safe(found->kind) + "）" + " → " +
            (text.empty() ? std::string("（无额外输出）") : LumaroGestureLog::escaped(text, 2048)));
        // The runner's text replaces the standard message; without any text, or without a runner,
        // the standard one goes out.
        reply(ack(true, text.empty() ? "已执行「" + found->name + "」" : text, true));
        return;
    }
    if (op == "create" || op == "update") {
        if (!request.item) {
            reply(ack(false, "缺少指令内容", false));
            return;
        }
        // A user item under a preset's id would double the preset, and deleting it would take
        // the preset's hotkey with it.
        if (request.item->kind != "builtin" && request.item->id.starts_with("builtin.")) {
            log("快捷指令中心：" + op + " 拒绝了占用内置 id 的指令 id=" + safe(request.item->id));
            reply(ack(false, "这个 id 留给内置指令，没有保存", false));
            return;
        }
        std::string warning = upsert(*request.item);
        // A hotkey clash still answers ok = true, since the item was saved; the warning merely
        // takes the place of the message.
        reply(ack(true, warning.empty() ? "已保存「" + request.item->name + "」" : warning, true));
        return;
    }
    if (op == "delete") {
        if (!request.id) {
            reply(ack(false, "缺少 id", false));
            return;
        }
        remove(*request.id);
        reply(ack(true, "已删除", true));
        return;
    }
    if (op == "test") {
        if (!request.item) {
            reply(ack(false, "缺少脚本内容", false));
            return;
        }
        const Item& item = *request.item;
        // The script's hash is part of the key, so an edited script can be tested at once while
        // the same one under the same id waits out the window. No script counts as 0.
        const size_t hash = item.script ? std::hash<std::string>{}(*item.script) : 0;
        if (!acceptOnce("test|" + item.id + "|" + std::to_string(hash))) {
            log("快捷指令中心：test「" + safe(item.name) + "」重复请求已忽略（1.5s 内）");
            reply(ack(true, "⏳ 上一次试跑还在进行，结果马上到", true));
            return;
        }
        auto runner = this->runner();
        // Timed on the monotonic clock, so a change of the system time does not distort the
        // duration.
        const double began = env_.clock.uptime();
        std::string text = runner ? runner->testRun(item) : std::string();
        char line[64];
        std::snprintf(line, sizeof line, "%.2f", env_.clock.uptime() - began);
        log("快捷指令中心：test 跑完「" + safe(item.name) + "」（kind=" + safe(item.kind) + "）耗时 " + line + "s");
        reply(ack(true, std::move(text), true));
        return;
    }
    if (op == "requestApps" || op == "requestShortcutNames") {
        const bool apps = op == "requestApps";
        auto answer = [this, apps](std::vector<std::string> names) {
            ShortcutsCenterEnvelope envelope;
            envelope.op = apps ? "apps" : "shortcutNames";
            envelope.ok = true;
            if (apps) {
                // The count must be read before names is moved into the envelope; the other branch
                // keeps the same order.
                envelope.message = LMFormat("共 %@ 个", {names.size()});
                envelope.apps = std::move(names);
            } else {
                envelope.message =
                    names.empty() ? "Mac 的「快捷指令」里还没有指令" : "共 " + std::to_string(names.size()) + " 条";
                envelope.shortcutNames = std::move(names);
            }
            reply(envelope);
        };
        if (!env_.scanner) {
            // Without a scanner the empty list is sent at once on the calling thread, still with
            // ok = true.
            answer({});
        } else if (apps) {
            env_.scanner->installedAppNamesAsync(std::move(answer));
        } else {
            env_.scanner->systemShortcutNamesAsync(std::move(answer));
        }
        return;
    }
    if (op == "padProbe") {
        // Only logged; no reply goes back for this operation.
        log(LumaroGestureLog::escaped(request.message, 4096));
        return;
    }
    reply(ack(false, LMFormat("未知操作：%@", {op}), false));
}

// An exact id match wins; any other text is passed on as a system shortcut name, so a user item is
// not found by its display name. Repeats are not suppressed here, unlike in handle.
std::string ShortcutsCenterController::runGestureShortcut(std::string_view idOrName) {
    const std::string name(platform::trimmingWhiteSpace(idOrName));
    if (name.empty()) return "通道没填目标";
    auto runner = this->runner();
    if (!runner) return {};
    // The loop runs over a copied list, so lock_ is free while runItem works.
    for (const auto& item : allItems()) {
        if (item.id == name) return runner->runItem(item);
    }
    return runner->runSystem(name);
}
