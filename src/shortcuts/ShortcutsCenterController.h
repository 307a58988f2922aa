#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/JsonRecords.h"
#include "core/protocol/LumaroMessage.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "seams/HubShortcutsSeams.h"
#include "shortcuts/ShortcutActions.h"

// The shortcuts centre's store and request handling: six built-in presets, the user's items,
// a hotkey per item and an app list per app mode, kept in the defaults; one reply per request
// (the scans and launched children answer later on their own).
class ShortcutsCenterController final : public ShortcutsCenterControllerSeam {
public:
    static constexpr const char* kCustomItemsKey = "lm.shortcuts.customItems";
    static constexpr const char* kBindingsKey = "lm.shortcuts.bindings";
    static constexpr const char* kAppListsKey = "lm.shortcuts.appLists";
    static constexpr double kRepeatWindow = 1.5;
    static constexpr size_t kRecentOpsPruneAbove = 64;
    static constexpr double kRecentOpsKeep = 30.0;

    struct Environment {
        platform::Clock& clock;  // repeat suppression counts on its uptime
        platform::Settings& settings;
        std::function<void(const LumaroMessage&)> sendToPeer;
        std::shared_ptr<ItemRunner> runner;    // null: set later with setRunner
        std::shared_ptr<NameScanner> scanner;  // null: the scans answer empty
        std::shared_ptr<HotkeyMap> hotkeys;    // null: no hotkeys
    };

    explicit ShortcutsCenterController(Environment environment);

    static const std::vector<ShortcutsCenterItem>& presets();
    static const std::map<std::string, std::string>& defaultBindings();
    static const std::map<std::string, std::vector<std::string>>& defaultAppLists();

    void setRunner(std::shared_ptr<ItemRunner> runner);

    void start() override;
    void handle(const ShortcutsCenterEnvelope& envelope) override;
    std::string runGestureShortcut(std::string_view idOrName) override;

    std::vector<ShortcutsCenterItem> allItems() const;
    void reply(const ShortcutsCenterEnvelope& envelope);
    bool acceptOnce(const std::string& key);
    std::string upsert(const ShortcutsCenterItem& item);
    void remove(const std::string& id);
    // The stored list of an app-mode tag, if it has one.
    std::optional<std::vector<std::string>> appList(const std::string& tag) const;

private:
    std::vector<ShortcutsCenterItem> mergedLocked() const;
    void savePersistenceLocked();
    void rebuildHotkeysLocked();
    std::shared_ptr<ItemRunner> runner() const;
    ShortcutsCenterEnvelope ack(bool ok, std::string message, bool withItems) const;

    Environment env_;

    mutable std::mutex lock_;  // items, bindings, app lists, the runner
    bool started_ = false;
    std::vector<ShortcutsCenterItem> customItems_;
    std::map<std::string, std::string> bindings_;
    std::map<std::string, std::vector<std::string>> appLists_;

    std::mutex dedupLock_;
    std::map<std::string, double> recentOps_;
};
