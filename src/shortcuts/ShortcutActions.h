#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/protocol/JsonRecords.h"

// The Mac-side built-in actions (app modes, closing the desktop, save and close, sharing, quick
// actions): one item and its app list in, the reply text out.
class BuiltinActions {
public:
    virtual ~BuiltinActions() = default;
    virtual std::string run(const ShortcutsCenterItem& item, const std::string& tag,
                            const std::vector<std::string>& apps) = 0;
};

// Until the desktop actions exist every tag is unknown and nothing happens.
class UnknownBuiltinActions final : public BuiltinActions {
public:
    std::string run(const ShortcutsCenterItem&, const std::string& tag, const std::vector<std::string>&) override {
        return "认不出的内置指令「" + tag + "」";
    }
};

// The global hotkeys; rebuilt from the merged items after every change.
class HotkeyMap {
public:
    virtual ~HotkeyMap() = default;
    virtual void rebuild(const std::vector<ShortcutsCenterItem>& items) = 0;
    virtual size_t entryCount() const = 0;
    // Starts listening for the keys (again); the store calls it at the end of its start.
    virtual void installMonitors() {}
};

class NoHotkeys final : public HotkeyMap {
public:
    void rebuild(const std::vector<ShortcutsCenterItem>&) override {}
    size_t entryCount() const override { return 0; }
};

// What the store asks of the runner.
class ItemRunner {
public:
    virtual ~ItemRunner() = default;
    virtual std::string runItem(const ShortcutsCenterItem& item) = 0;
    virtual std::string testRun(const ShortcutsCenterItem& item) = 0;
    virtual std::string runSystem(const std::string& name) = 0;
};

// The two name pickers; the completions run on the main queue.
class NameScanner {
public:
    using Completion = std::function<void(std::vector<std::string>)>;
    virtual ~NameScanner() = default;
    virtual void installedAppNamesAsync(Completion completion) = 0;
    virtual void systemShortcutNamesAsync(Completion completion) = 0;
};
